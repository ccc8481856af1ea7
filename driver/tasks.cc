// driver/tasks.cc: the task sequence and the tasks that exist only as named
// steps. The tasks run in a fixed order, whatever the order of the options;
// the first that fails ends the sequence, having written its own message.
#include "catalogue/catalogue.h"
#include "console/console.h"
#include "driver/driver.h"
#include "generate/generate.h"
#include "parser/parser.h"

void do_task(GLOBALS* g) {
  trace_line(1, "do_task()\n");
  bool ok = true;
  if (ok && (g->cmd & CMD_PARSE) != 0) {
    g->parse_cmd = 2;
    ok = parse_schema(g) != 0;
  }
  if (ok && (g->cmd & CMD_BEAUTIFY) != 0) ok = beautify_schema() != 0;
  if (ok && (g->cmd & CMD_GENERATE) != 0) ok = generate_code() != 0;
  if (ok && (g->cmd & CMD_CREATE) != 0) ok = create_database(kCatalogueDir) != 0;
  if (ok && (g->cmd & CMD_UPDATE) != 0) update_database();
  if (!ok) exit_status = EXIT_FAILED;
}

int16_t beautify_schema() {
  trace_line(2, "beautify_schema()\n");
  return 1;
}

int16_t generate_code() {
  trace_line(2, "generate_code()\n");
  return generate::generate_code_files(&globals, kCatalogueDir);
}

void update_database() { trace_line(2, "update_database()\n"); }
