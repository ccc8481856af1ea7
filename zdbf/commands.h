// zdbf/commands.h: the commands, one file each. Every command gets the table
// as the user named it and the arguments after it, writes its own messages,
// and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace zdbf {

enum Exit { kSuccess = 0, kFailure = 1, kBadCommandLine = 2 };

using Args = std::vector<std::string>;

int run_info(const std::string& table, const Args& args);
int run_create(const std::string& table, const Args& args);
int run_check(const std::string& table, const Args& args);
int run_reindex(const std::string& table, const Args& args);
int run_export(const std::string& table, const Args& args);
int run_import(const std::string& table, const Args& args);
int run_list(const std::string& table, const Args& args);
int run_count(const std::string& table, const Args& args);
int run_replace(const std::string& table, const Args& args);
int run_set(const std::string& table, const Args& args);
int run_delete(const std::string& table, const Args& args);
int run_recall(const std::string& table, const Args& args);
int run_pack(const std::string& table, const Args& args);
int run_recount(const std::string& table, const Args& args);
int run_restore(const std::string& table, const Args& args);
int run_copy(const std::string& table, const Args& args);
int run_sql(const std::string& table, const Args& args);

// A rejected command line: the message, a pointer to --help, kBadCommandLine.
int bad_command_line(const std::string& message);

// A record number as a user writes it: digits only, 1 or more. 0 when not.
long parse_recno(const std::string& text);

}  // namespace zdbf
