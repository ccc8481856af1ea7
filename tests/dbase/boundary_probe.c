/* tests/dbase/boundary_probe.c: a C99 program on dbase/d4.h alone, for the
 * tests of what the C boundary promises when the process runs short.
 *   boundary_probe make DIR N      creates DIR/BIG with N records, three tags
 *   boundary_probe reindex DIR MB  opens it, caps the process's address space
 *                                  at what it uses now and MB megabytes more,
 *                                  and reindexes it
 *   boundary_probe pack DIR MB     the same, and packs it
 *   boundary_probe check DIR       opens it and checks it
 * Each prints "result R" (the call's answer), "text T" (d4error_text after
 * it) and "lines L" (the lines the root's sink took) on standard output;
 * the root's sink keeps standard error for the program's own troubles.
 * Exit status 0 when the program got through to its end. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dbase/d4.h"

static int lines;

static void count_line(void* context, const char* line) {
  (void)context;
  (void)line;
  ++lines;
}

static const F4FIELD_INFO fields[] = {
    {"CODE", 'C', 40, 0}, {"NAME", 'C', 40, 0}, {"AMOUNT", 'N', 10, 0}, {NULL, 0, 0, 0}};
static const T4TAG_INFO tags[] = {{"CODE", "CODE", NULL, 0, 0},
                                  {"NAME", "NAME+CODE", NULL, 0, 1},
                                  {"AMOUNT", "AMOUNT", NULL, 0, 0},
                                  {NULL, NULL, NULL, 0, 0}};

/* The bytes of address space the process holds now. */
static long long address_space(void) {
  long long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%lld", &pages) != 1) pages = -1;
  fclose(f);
  return pages < 0 ? -1 : pages * (long long)sysconf(_SC_PAGESIZE);
}

static void told(int result, C4CODE* code) {
  printf("result %d\ntext %s\nlines %d\n", result, d4error_text(code), lines);
}

int main(int argc, char** argv) {
  C4CODE code;
  char path[4096];
  D4DATA* t;
  int result;
  if (argc < 3) return 2;
  d4init(&code);
  code4report_sink(&code, count_line, NULL);
  snprintf(path, sizeof path, "%s/BIG", argv[2]);
  if (strcmp(argv[1], "make") == 0 && argc == 4) {
    long n = atol(argv[3]), i;
    char text[48];
    t = d4create(&code, path, fields, tags);
    if (t == NULL) return 1;
    for (i = 0; i < n; ++i) {
      snprintf(text, sizeof text, "K%08ld", (i * 7919) % 1000003);
      if (f4assign(d4field(t, "CODE"), text) != 0) return 1;
      snprintf(text, sizeof text, "name %ld", (i * 31) % 977);
      if (f4assign(d4field(t, "NAME"), text) != 0) return 1;
      if (f4assign_long(d4field(t, "AMOUNT"), i % 5000) != 0) return 1;
      if (d4append(t) != 0) return 1;
    }
    return d4close_all(&code) == 0 ? 0 : 1;
  }
  t = d4open(&code, path);
  if (t == NULL) {
    told(-1, &code);
    return 1;
  }
  if ((strcmp(argv[1], "reindex") == 0 || strcmp(argv[1], "pack") == 0) && argc == 4) {
    struct rlimit was, cap;
    long long now = address_space();
    if (now < 0 || getrlimit(RLIMIT_AS, &was) != 0) return 1;
    cap = was;
    cap.rlim_cur = (rlim_t)(now + atoll(argv[3]) * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 1;
    result = argv[1][0] == 'r' ? d4reindex(t) : d4pack(t);
    told(result, &code);
    if (setrlimit(RLIMIT_AS, &was) != 0) return 1;
  } else if (strcmp(argv[1], "check") == 0) {
    result = d4check(t);
    told(result, &code);
    printf("records %ld\n", d4reccount(t));
  } else {
    return 2;
  }
  return d4close_all(&code) == 0 ? 0 : 1;
}
