// parser/verify.h: whether a schema word may serve as a name. Name
// characters are ASCII letters, digits and '_'. The predicates write nothing
// but their trace lines (level 4); callers add length limits and messages.
#pragma once

#include <cstdint>

int16_t verify_identifier(const char* word);  // schema, field and data-file names
int16_t verify_file_name(const char* word);   // tag names: name characters and at most one dot
int16_t verify_field(const char* word);       // a name that the field definitions hold
