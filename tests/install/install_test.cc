// tests/install/install_test.cc: what `make install` leaves is usable. The
// build tree is installed under a temporary prefix; the test checks the
// files a user looks for and builds a small project outside zemta that finds
// the engine with find_package(zemta), links zemta::dbase and writes and
// reads a table with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::run_command;
using testing_support::shell_quote;

TEST(Install, AnotherProjectFindsTheInstalledEngine) {
  testing_support::TempDir dir;
  const std::string cmake = shell_quote(ZEMTA_CMAKE_COMMAND);
  const std::string prefix = dir.file("prefix");
  auto install = run_command(cmake + " --install " + shell_quote(ZEMTA_BUILD_DIR) + " --prefix " +
                             shell_quote(prefix));
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file : {"bin/zemta", "bin/zdbf", "bin/ZEMTA.DOC", "include/dbase/d4.h",
                           "lib/cmake/zemta/zemtaConfig.cmake",
                           "lib/cmake/zemta/zemtaConfigVersion.cmake"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(prefix) / file)) << file;
  // Nothing of the source tree is needed once installed: the consumer sees
  // only the prefix.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(prefix) / "include/dbase/index/mdx.h"));

  const std::string build = dir.file("build");
  auto configure = run_command(cmake + " -S " + shell_quote(ZEMTA_INSTALL_CONSUMER_DIR) + " -B " +
                               shell_quote(build) + " -G Ninja -DCMAKE_PREFIX_PATH=" +
                               shell_quote(prefix) +
                               // the flags the library was built with (a sanitizer's runtime)
                               " -DCMAKE_CXX_COMPILER=" + shell_quote(ZEMTA_CXX_COMPILER) +
                               " -DCMAKE_CXX_FLAGS=" + shell_quote(ZEMTA_CXX_FLAGS));
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  auto compile = run_command(cmake + " --build " + shell_quote(build));
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

  std::filesystem::create_directory(dir.path() / "data");
  auto run = run_command(shell_quote(build + "/installed_consumer") + " " +
                         shell_quote(dir.file("data")));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "APPLE      20\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
