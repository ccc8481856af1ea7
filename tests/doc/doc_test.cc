// tests/doc/doc_test.cc: ZEMTA.DOC shows what zemta and zdbf print. Their
// usage texts are the programs', byte for byte, and the transcripts of the
// worked example and of zdbf's session after it, replayed in order in a
// fresh directory with the example schema, give the lines the guide shows (a transcript with "..." in it is run but
// not compared). A change of the program's output that the guide does not
// follow fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kIndent = "    ";

TEST(Guide, UsageTextIsTheProgramsOwn) {
  std::string doc = read_file(ZEMTA_DOC);
  size_t from = doc.find(kIndent + "Usage:");
  size_t to = doc.find(kIndent + "* NOTE:", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string shown;
  for (const std::string& line : lines_of(doc.substr(from, doc.find('\n', to) + 1 - from)))
    shown += (line.empty() ? line : line.substr(kIndent.size())) + "\n";
  TempDir dir;
  RunResult r = run_command(shell_quote(ZEMTA_BINARY));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Varnel v. 1.0\r\n" + shown);
}

// zdbf's usage text in its chapter is the program's own, byte for byte.
TEST(Guide, ZdbfUsageTextIsTheProgramsOwn) {
  std::string doc = read_file(ZEMTA_DOC);
  size_t from = doc.find(kIndent + "usage: zdbf COMMAND TABLE [ARGS]");
  size_t to = doc.find(kIndent + "Exit status: 0 success", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string shown;
  for (const std::string& line : lines_of(doc.substr(from, doc.find('\n', to) + 1 - from)))
    shown += (line.empty() ? line : line.substr(kIndent.size())) + "\n";
  RunResult r = run_command(shell_quote(ZDBF_BINARY) + " --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shown);
}

// One "$ command" of the worked example and the lines the guide shows
// after it.
struct Step {
  std::string command;
  std::vector<std::string> shown;
  bool elided = false;
};

std::vector<Step> worked_example_steps(const std::string& doc) {
  size_t at = doc.find("A WORKED EXAMPLE");
  std::vector<Step> steps;
  bool in_step = false;
  for (const std::string& line : lines_of(doc.substr(at))) {
    if (line.rfind(kIndent + "$ ", 0) == 0) {
      steps.push_back(Step{line.substr(kIndent.size() + 2), {}});
      in_step = true;
    } else if (in_step && line.rfind(kIndent, 0) == 0) {
      std::string text = line.substr(kIndent.size());
      if (text == "...") steps.back().elided = true;
      else steps.back().shown.push_back(text);
    } else {
      in_step = false;
    }
  }
  return steps;
}

TEST(Guide, WorkedExampleTranscriptsAreTrue) {
  std::string doc = read_file(ZEMTA_DOC);
  std::vector<Step> steps = worked_example_steps(doc);
  ASSERT_GE(steps.size(), 6u);
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"));
  int last_status = -1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    std::string out;
    if (step.command.rfind("zemta", 0) == 0) {
      // Both streams in one, in the order written, as a terminal shows them.
      RunResult r = run_command("cd " + shell_quote(dir.path().string()) + " && (" +
                                shell_quote(ZEMTA_BINARY) + step.command.substr(5) + " 2>&1)");
      last_status = r.status;
      out = r.out;
      // The banner's line ends in CR LF; the guide shows plain lines.
      std::string::size_type cr = out.find("\r\n");
      if (cr != std::string::npos) out.erase(cr, 1);
    } else if (step.command.rfind("zdbf ", 0) == 0 || step.command.find("| zdbf ") != std::string::npos) {
      // zdbf's steps: the binary for the word zdbf, both streams in one.
      std::string command = step.command;
      const size_t piped = command.find("| zdbf ");
      const size_t at = piped == std::string::npos ? 0 : piped + 2;
      command.replace(at, 4, shell_quote(ZDBF_BINARY));
      RunResult r = run_command("cd " + shell_quote(dir.path().string()) + " && (" + command + " 2>&1)");
      last_status = r.status;
      // CSV rows end in CR LF; the guide shows plain lines.
      for (size_t cr; (cr = r.out.find("\r\n")) != std::string::npos;) r.out.erase(cr, 1);
      out = r.out;
    } else if (step.command == "echo $?") {
      out = std::to_string(last_status) + "\n";
    } else if (step.command == "ls TMP") {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "TMP"))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) out += name + "\n";
    } else if (step.command.rfind("head -1 ", 0) == 0) {
      std::vector<std::string> file = lines_of(read_file(dir.file(step.command.substr(8))));
      out = file.empty() ? "" : file[0] + "\n";
    } else {
      ADD_FAILURE() << "the test knows no such command";
      continue;
    }
    if (step.elided) continue;
    std::string shown;
    for (const std::string& line : step.shown) shown += line + "\n";
    EXPECT_EQ(out, shown);
  }
}

}  // namespace
