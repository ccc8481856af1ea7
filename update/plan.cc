// update/plan.cc: the comparison of two layouts (see plan.h). Fields are
// matched by name; a field renamed in the schema is therefore one dropped
// and one added. Tags are matched by their stored name.
#include "update/plan.h"

#include "update/carry.h"

namespace update {

namespace {

// Names are compared exactly, which works because both readers of layouts store them trimmed and
// in upper case. The result is an index from 0, or -1 when the name is absent.
int find_field(const std::vector<Field>& fields, const std::string& name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  return -1;
}

// Only the argument goes through tag_key; the names in `tags` must already be in that form, as
// read_schema_tables and layout_of leave them.
int find_tag(const std::vector<Tag>& tags, const std::string& name) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i].name == tag_key(name)) return static_cast<int>(i);
  return -1;
}

// `from` is the layout on disk and `to` the schema's. One tag can give several lines, one per
// property that differs. Order is not looked at here; plan_table checks it afterwards.
std::vector<std::string> compare_tags(const std::vector<Tag>& from, const std::vector<Tag>& to) {
  std::vector<std::string> changes;
  for (const Tag& tag : to) {
    int old = find_tag(from, tag.name);
    if (old < 0) {
      changes.push_back("tag " + tag.name + " added");
      continue;
    }
    const Tag& was = from[static_cast<size_t>(old)];
    if (!same_expression(was.expression, tag.expression))
      changes.push_back("tag " + tag.name + " key " + was.expression + " to " + tag.expression);
    if (!same_expression(was.filter, tag.filter))
      changes.push_back("tag " + tag.name + " filter changed");
    if (was.unique != tag.unique)
      changes.push_back("tag " + tag.name + (tag.unique ? " now unique" : " no longer unique"));
    if (was.descending != tag.descending)
      changes.push_back("tag " + tag.name + (tag.descending ? " now descending" : " now ascending"));
  }
  for (const Tag& tag : from)
    if (find_tag(to, tag.name) < 0) changes.push_back("tag " + tag.name + " dropped");
  return changes;
}

// The fields both layouts hold, in the order of `fields`.
std::vector<std::string> common_order(const std::vector<Field>& fields,
                                      const std::vector<Field>& other) {
  std::vector<std::string> names;
  for (const Field& f : fields)
    if (find_field(other, f.name) >= 0) names.push_back(f.name);
  return names;
}

}  // namespace

TablePlan plan_table(const TableSchema& schema, const std::optional<Layout>& on_disk) {
  TablePlan plan;
  plan.name = schema.name;
  plan.target = schema.layout;
  // With no file on disk, `source`, `dropped` and the change lists stay empty.
  if (!on_disk) {
    plan.action = Action::create;
    return plan;
  }
  plan.current = *on_disk;
  const std::vector<Field>& from = plan.current.fields;
  const std::vector<Field>& to = plan.target.fields;

  // As long as names are unique within a layout, both lists hold the same names and so have equal
  // length; the loop below that indexes both relies on this.
  std::vector<std::string> old_order = common_order(from, to), new_order = common_order(to, from);
  bool fields_differ = from.size() != to.size();
  for (size_t i = 0; i < to.size(); ++i) {
    int old = find_field(from, to[i].name);
    // Pushed before the `continue`, so that `source` keeps one entry per target field, added ones
    // included.
    plan.source.push_back(old);
    if (old < 0) {
      plan.field_changes.push_back(to[i].name + " added");
      fields_differ = true;
      continue;
    }
    const Field& was = from[static_cast<size_t>(old)];
    // A shifted position alone calls for a restructure. With A, B, C on disk and A, C in the
    // schema, C goes from 2 to 1; it gets no "moved" line, since the common order is A, C on both
    // sides.
    if (static_cast<int>(i) != old) fields_differ = true;
    if (!(was == to[i])) {
      fields_differ = true;
      plan.field_changes.push_back(to[i].name + " " + type_text(was) + " to " + type_text(to[i]));
      if (!type_carries(was.type, to[i].type))
        plan.refusals.push_back(schema.name + " field " + to[i].name + ": no rule carries " +
                                type_text(was) + " to " + type_text(to[i]));
    }
  }
  for (size_t i = 0; i < new_order.size(); ++i)
    if (new_order[i] != old_order[i]) plan.field_changes.push_back(new_order[i] + " moved");
  for (size_t i = 0; i < from.size(); ++i)
    if (find_field(to, from[i].name) < 0) {
      // describe() walks `dropped` in step with the non-blank counts and finds the line below by
      // its exact text, so the wording must stay the same in both places.
      plan.dropped.push_back(static_cast<int>(i));
      plan.field_changes.push_back(from[i].name + " dropped");
      fields_differ = true;
    }
  plan.tag_changes = compare_tags(plan.current.tags, plan.target.tags);
  // Tags in another order make another index file: worth a rebuild, though
  // no tag changed.
  bool tags_differ = !plan.tag_changes.empty() ||
                     plan.current.tags.size() != plan.target.tags.size();
  // The loop runs only while the tag counts are equal, so the same index is valid in both lists.
  for (size_t i = 0; !tags_differ && i < plan.target.tags.size(); ++i)
    tags_differ = plan.current.tags[i].name != plan.target.tags[i].name;
  if (tags_differ && plan.tag_changes.empty()) plan.tag_changes.push_back("tags in a new order");
  // A restructure takes precedence over a reindex; the tag changes remain in the plan and are
  // reported with it.
  if (fields_differ)
    plan.action = Action::restructure;
  else if (tags_differ)
    plan.action = Action::reindex;
  return plan;
}

}  // namespace update
