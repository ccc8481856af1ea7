// tests/generate/generate_support.h: the steps the tests of the generated
// code share: the real zemta binary run in a test's directory, the system's
// C compiler on the code it wrote, and a C program on that code linked with
// the engine's libraries as a user links one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace generate_test {

// C99 with every warning an error, as the generated code promises to pass.
inline const std::string kC99 = std::string(ZEMTA_CC) + " -x c -std=c99 -Wall -Wextra -Werror -pedantic";

// zemta with `args`, run in `dir`, after the shell words `prefix`.
inline testing_support::RunResult zemta(const testing_support::TempDir& dir,
                                        const std::vector<std::string>& args,
                                        const std::string& prefix = "") {
  using testing_support::shell_quote;
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + prefix +
                        shell_quote(ZEMTA_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return testing_support::run_command("(" + command + ")");
}

// Compiles the C file `source` of `dir` to `object` there with `compiler`
// (a command and its options); the compiler's output when it fails or says
// anything.
inline testing::AssertionResult compiles_as(const testing_support::TempDir& dir, const std::string& source,
                                            const std::string& object, const std::string& compiler) {
  using testing_support::shell_quote;
  testing_support::RunResult r =
      testing_support::run_command(compiler + " -I" + shell_quote(ZEMTA_ROOT_DIR) + " -I" +
                                   shell_quote(dir.path().string()) + " -c " +
                                   shell_quote(dir.file(source)) + " -o " + shell_quote(dir.file(object)));
  if (r.status == 0 && r.out.empty() && r.err.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << compiler << " " << source << ":\n" << r.out << r.err;
}

// NAME.C (which includes NAME.H) compiled as C99 to NAME.o.
inline testing::AssertionResult compiles(const testing_support::TempDir& dir, const std::string& name) {
  return compiles_as(dir, name + ".C", name + ".o", kC99);
}

// The objects `objects` of `dir` linked with the engine into the program
// `program` there.
inline testing::AssertionResult links(const testing_support::TempDir& dir,
                                      const std::vector<std::string>& objects, const std::string& program) {
  using testing_support::shell_quote;
  std::string command = std::string(ZEMTA_LINK);
  for (const std::string& o : objects) command += " " + shell_quote(dir.file(o));
  command += " " + std::string(ZEMTA_ENGINE_LIBS) + " -o " + shell_quote(dir.file(program));
  testing_support::RunResult r = testing_support::run_command(command);
  if (r.status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << command << ":\n" << r.out << r.err;
}

}  // namespace generate_test
