// sql/libpq_loader.h: PostgreSQL's client library, loaded when a copy into
// PostgreSQL first needs it instead of at the start of every run of zdbf.
// libpq brings some twenty libraries of its own (TLS, Kerberos, LDAP, ...),
// and loading them all was most of what a one-record change cost. The PQ
// functions the copy calls are defined in libpq_loader.cc and forward to
// the library's own, so the copy's code calls libpq as it always would.
#pragma once

#include <string>

namespace sql {

// Loads libpq at the first call. Empty when it is there; otherwise why it
// cannot be loaded, and no PQ function may be called.
const std::string& libpq_unavailable();

}  // namespace sql
