// sql/libpq_loader.cc: libpq loaded at its first use (see libpq_loader.h).
// The library's soname names a file the system's loader finds, never a path
// from outside; each function is looked up in that library alone, so the
// definitions here never find themselves.
#include "sql/libpq_loader.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <type_traits>

namespace sql {
namespace {

// Opens libpq with dlopen and forwards the PQ functions defined at the end to it. load() fills a
// table of function pointers, or notes why it could not, and libpq() keeps that one result for the
// whole process. libpq_unavailable() has to be asked first and answer empty: apart from
// PQconnectdb, the forwarding functions call through their pointers without a test.
constexpr const char* kSoname = "libpq.so.5";

struct Libpq {
  // Empty only when the library was opened and every pointer below was found; otherwise the first
  // reason met.
  std::string unavailable;
  // The pointer types are taken from libpq-fe.h, so each follows the declaration of its function
  // there.
  decltype(&::PQconnectdb) connectdb = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQerrorMessage) error_message = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQsetClientEncoding) set_client_encoding = nullptr;
  decltype(&::PQsetNoticeProcessor) set_notice_processor = nullptr;
  decltype(&::PQexec) exec = nullptr;
  decltype(&::PQexecParams) exec_params = nullptr;
  decltype(&::PQresultStatus) result_status = nullptr;
  decltype(&::PQresultErrorField) result_error_field = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQputCopyData) put_copy_data = nullptr;
  decltype(&::PQputCopyEnd) put_copy_end = nullptr;
  decltype(&::PQgetResult) get_result = nullptr;
};

Libpq load() {
  Libpq l;
  // RTLD_NOW resolves the library's functions at once, so one that is missing shows here and not
  // in the middle of a copy. RTLD_LOCAL keeps its names out of the lookup for libraries loaded
  // later.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() may return null, in which case the message names the library instead.
    const char* why = ::dlerror();
    l.unavailable = std::string("PostgreSQL's client library cannot be loaded: ") + (why ? why : kSoname);
    return l;
  }
  // Kept loaded to the end of the process: its functions are called until then.
  auto get = [&](auto& fn, const char* name) {
    // fn is a reference to one of the pointers, and the cast needs the pointer type itself, hence
    // remove_reference_t.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
    if (fn == nullptr && l.unavailable.empty())
      l.unavailable = std::string("PostgreSQL's client library ") + kSoname + " has no " + name;
  };
  get(l.connectdb, "PQconnectdb");
  get(l.status, "PQstatus");
  get(l.error_message, "PQerrorMessage");
  get(l.finish, "PQfinish");
  get(l.set_client_encoding, "PQsetClientEncoding");
  get(l.set_notice_processor, "PQsetNoticeProcessor");
  get(l.exec, "PQexec");
  get(l.exec_params, "PQexecParams");
  get(l.result_status, "PQresultStatus");
  get(l.result_error_field, "PQresultErrorField");
  get(l.ntuples, "PQntuples");
  get(l.clear, "PQclear");
  get(l.put_copy_data, "PQputCopyData");
  get(l.put_copy_end, "PQputCopyEnd");
  get(l.get_result, "PQgetResult");
  return l;
}

const Libpq& libpq() {
  // Set up once, at the first call, even with several threads. A failure is kept too, so the
  // library is not tried again in this process.
  static const Libpq lib = load();
  return lib;
}

}  // namespace

const std::string& libpq_unavailable() { return libpq().unavailable; }

}  // namespace sql

// The copy calls these only after libpq_unavailable() said the library is
// there.
extern "C" {

PGconn* PQconnectdb(const char* conninfo) {
  // The null answer looks like libpq's own when memory runs out. open_postgresql asks
  // libpq_unavailable() beforehand and so reports the real reason.
  return sql::libpq_unavailable().empty() ? sql::libpq().connectdb(conninfo) : nullptr;
}
ConnStatusType PQstatus(const PGconn* conn) { return sql::libpq().status(conn); }
char* PQerrorMessage(const PGconn* conn) { return sql::libpq().error_message(conn); }
void PQfinish(PGconn* conn) { sql::libpq().finish(conn); }
int PQsetClientEncoding(PGconn* conn, const char* encoding) {
  return sql::libpq().set_client_encoding(conn, encoding);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return sql::libpq().set_notice_processor(conn, proc, arg);
}
PGresult* PQexec(PGconn* conn, const char* query) { return sql::libpq().exec(conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                       int resultFormat) {
  return sql::libpq().exec_params(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                  resultFormat);
}
ExecStatusType PQresultStatus(const PGresult* res) { return sql::libpq().result_status(res); }
char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return sql::libpq().result_error_field(res, fieldcode);
}
int PQntuples(const PGresult* res) { return sql::libpq().ntuples(res); }
// Null is passed on as it is; libpq's PQclear does nothing with it, which Result's destructor
// relies on when a call gave no result.
void PQclear(PGresult* res) { sql::libpq().clear(res); }
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
  return sql::libpq().put_copy_data(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) { return sql::libpq().put_copy_end(conn, errormsg); }
// The result belongs to the caller, who clears it and calls again until null comes back.
PGresult* PQgetResult(PGconn* conn) { return sql::libpq().get_result(conn); }

}  // extern "C"
