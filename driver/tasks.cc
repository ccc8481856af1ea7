// driver/tasks.cc: the task sequence and the tasks that exist only as named
// steps. The tasks run in a fixed order, whatever the order of the options;
// the first that fails ends the sequence, having written its own message.
#include "beautify/beautify.h"
#include "catalogue/catalogue.h"
#include "console/console.h"
#include "driver/driver.h"
#include "generate/generate.h"
#include "parser/aside.h"
#include "parser/parser.h"
#include "update/update.h"

void do_task(GLOBALS* g) {
  trace_line(1, "do_task()\n");
  bool ok = true;
  if (ok && (g->cmd & CMD_PARSE) != 0) {
    g->parse_cmd = 2;
    ok = parse_schema(g) != 0;
  }
  if (ok && (g->cmd & CMD_BEAUTIFY) != 0) ok = beautify_schema() != 0;
  if (ok && (g->cmd & CMD_GENERATE) != 0) ok = generate_code() != 0;
  if (ok && (g->cmd & CMD_CREATE) != 0) {
    ok = create_database(kCatalogueDir) != 0;
    // A -parse adds to the catalogue and keeps what it holds (its items come
    // back as warnings), so a schema fixed after a failed create gets no
    // further by -parse -create: -update is the way on.
    if (!ok)
      err_line("To go on: fix the schema and run zemta -update %s, which brings TMP in line with it\n",
               g->schema_file);
  }
  if (ok && (g->cmd & CMD_UPDATE) != 0) ok = update_database() != 0;
  if (!ok) exit_status = EXIT_FAILED;
}

// Only a schema that passes is beautified: after -parse that pass has been
// made; alone, the task makes the full pass first, with its messages, into
// a scratch catalogue, so that TMP is left as it was.
int16_t beautify_schema() {
  trace_line(2, "beautify_schema()\n");
  if ((globals.cmd & CMD_PARSE) == 0 && parse_aside(&globals, kCatalogueDir) == 0) return 0;
  return beautify_file(globals.schema_file);
}

int16_t generate_code() {
  trace_line(2, "generate_code()\n");
  return generate::generate_code_files(&globals, kCatalogueDir);
}

int16_t update_database() {
  trace_line(2, "update_database()\n");
  return update::update_database(&globals, kCatalogueDir);
}
