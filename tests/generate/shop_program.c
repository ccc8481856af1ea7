/* tests/generate/shop_program.c: a C99 program on the code zemta generates
 * from examples/SHOP.SCH. Given the directory of the created database, it
 * appends customers and rates, reads them back, changes one, seeks by each
 * tag (found, landing after, past the end), walks both ways in record order
 * and in tag order, is refused values that do not fit (and the table stays
 * as it was), and reopens the table to read what it wrote. It prints what
 * it reads, one line a record; the test compares the lines and then reads
 * the files with an independent reader. Exit status 0 when every call gave
 * the result it expects. */
#include <stdio.h>
#include <string.h>

#include "SHOP.H"

#define EXPECT(call, want)                                                          \
  do {                                                                              \
    int got_ = (call);                                                              \
    if (got_ != (want)) {                                                           \
      printf("line %d: %s gave %d, not %d\n", __LINE__, #call, got_, (int)(want)); \
      return 1;                                                                     \
    }                                                                               \
  } while (0)

static void show(const SHOP_CUSTOMER* r) {
  printf("%s|%s|%s|%d|%s|%.2f\n", r->cust_id, r->name, r->born, r->active, r->notes,
         r->balance);
}

static void fill(SHOP_CUSTOMER* r, const char* id, const char* name, const char* born, int active,
                 const char* notes, double balance) {
  memset(r, 0, sizeof *r);
  strcpy(r->cust_id, id);
  strcpy(r->name, name);
  strcpy(r->born, born);
  r->active = active;
  r->notes = notes;
  r->balance = balance;
}

/* Every record from the current one on, moving with STEP, until it ends. */
static int walk(SHOP_CUSTOMER_FILE* f, int first, int (*step)(SHOP_CUSTOMER_FILE*), int end) {
  SHOP_CUSTOMER rec;
  int r;
  for (r = first; r == 0; r = step(f)) {
    EXPECT(shop_customer_read(f, &rec), 0);
    show(&rec);
  }
  EXPECT(r, end);
  return 0;
}

/* A report sink that keeps the engine quiet. */
static void quiet(void* context, const char* line) {
  (void)context;
  (void)line;
}

static int customers(C4CODE* code, const char* dir) {
  SHOP_CUSTOMER_FILE f;
  SHOP_CUSTOMER rec;
  EXPECT(shop_customer_open(&f, code, dir), 0);
  fill(&rec, "C003", "carol", "19800229", 1, "likes tea", 1250.5);
  EXPECT(shop_customer_append(&f, &rec), 0);
  fill(&rec, "C001", "Alice", "", 0, "", -3.25);
  EXPECT(shop_customer_append(&f, &rec), 0);
  fill(&rec, "C002", "bob", "19991231", 1, "first line\nsecond line", 0);
  EXPECT(shop_customer_append(&f, &rec), 0);

  printf("record order\n");
  if (walk(&f, shop_customer_first(&f), shop_customer_next, D4_EOF) != 0) return 1;
  EXPECT(shop_customer_read(&f, &rec), D4_EOF); /* past the end: no record */

  /* Values that do not fit are refused before anything changes. */
  fill(&rec, "C004", "dave", "20230230", 1, "", 1);
  EXPECT(shop_customer_append(&f, &rec), D4_BAD_DATE);
  fill(&rec, "C004", "dave", "2023", 1, "", 1);
  EXPECT(shop_customer_append(&f, &rec), D4_BAD_DATE);
  fill(&rec, "C004", "dave", "", 1, "", 1e9); /* 1000000000.00 is wider than N 10 2 */
  EXPECT(shop_customer_append(&f, &rec), D4_NO_FIT);
  fill(&rec, "C004", "dave", "", 1, "", 1);
  memset(rec.name, 'x', sizeof rec.name); /* no end within the column's width */
  EXPECT(shop_customer_append(&f, &rec), D4_TOO_LONG);
  EXPECT((int)d4reccount(f.data), 3);

  /* A key the unique tag holds is refused, not appended, though the root
   * leaves unique_error at its default; the root keeps its setting. */
  code4report_sink(code, quiet, NULL);
  fill(&rec, "C002", "another bob", "", 0, "", 1);
  EXPECT(shop_customer_append(&f, &rec), D4_UNIQUE);
  code4report_sink(code, NULL, NULL);
  EXPECT((int)d4reccount(f.data), 3);
  EXPECT((int)code->unique_error, 0);

  /* A seek on the unique tag, and the record changed where it stands. */
  EXPECT(shop_customer_seek_cust_id(&f, "C002"), 0);
  EXPECT(shop_customer_read(&f, &rec), 0);
  printf("found\n");
  show(&rec);
  strcpy(rec.name, "Robert");
  rec.balance = 99.99;
  rec.notes = "changed";
  EXPECT(shop_customer_write(&f, &rec), 0);
  fill(&rec, "C002", "Robert", "19991231", 1, "", 1e12);
  EXPECT(shop_customer_write(&f, &rec), D4_NO_FIT); /* refused: the record keeps its values */

  EXPECT(shop_customer_seek_cust_id(&f, "C0015"), D4_AFTER);
  EXPECT(shop_customer_read(&f, &rec), 0);
  printf("after C0015\n");
  show(&rec);
  EXPECT(shop_customer_seek_cust_id(&f, "C9"), D4_EOF);

  /* The name tag follows the change: ROB finds Robert, the order is by UPPER(NAME). */
  EXPECT(shop_customer_seek_by_name(&f, "ROB"), 0);
  EXPECT(shop_customer_read(&f, &rec), 0);
  printf("found ROB\n");
  show(&rec);
  printf("name order\n");
  if (walk(&f, shop_customer_first(&f), shop_customer_next, D4_EOF) != 0) return 1;
  printf("name order backwards\n");
  if (walk(&f, shop_customer_last(&f), shop_customer_previous, D4_BOF) != 0) return 1;

  EXPECT(shop_customer_order(&f, "NO_SUCH"), D4_NOT_FOUND);
  EXPECT(shop_customer_order(&f, NULL), 0);
  printf("record order backwards\n");
  if (walk(&f, shop_customer_last(&f), shop_customer_previous, D4_BOF) != 0) return 1;
  EXPECT(shop_customer_close(&f), 0);

  /* What was written is there after a reopen. */
  EXPECT(shop_customer_open(&f, code, dir), 0);
  EXPECT(shop_customer_seek_cust_id(&f, "C002"), 0);
  EXPECT(shop_customer_read(&f, &rec), 0);
  printf("reopened\n");
  show(&rec);
  EXPECT(shop_customer_close(&f), 0);
  return 0;
}

static int rates(C4CODE* code, const char* dir) {
  SHOP_RATES_FILE f;
  SHOP_RATES rec;
  int r;
  EXPECT(shop_rates_open(&f, code, dir), 0);
  strcpy(rec.cust_id, "C001");
  rec.rate = 1.125;
  EXPECT(shop_rates_append(&f, &rec), 0);
  strcpy(rec.cust_id, "C003");
  rec.rate = -0.5;
  EXPECT(shop_rates_append(&f, &rec), 0);
  EXPECT(shop_rates_first(&f), 0);
  EXPECT(shop_rates_read(&f, &rec), 0);
  rec.rate = 2.25;
  EXPECT(shop_rates_write(&f, &rec), 0);
  printf("rates\n");
  for (r = shop_rates_first(&f); r == 0; r = shop_rates_next(&f)) {
    EXPECT(shop_rates_read(&f, &rec), 0);
    printf("%s|%.3f\n", rec.cust_id, rec.rate);
  }
  EXPECT(r, D4_EOF);
  EXPECT(shop_rates_close(&f), 0);
  return 0;
}

int main(int argc, char** argv) {
  C4CODE code;
  SHOP_RATES_FILE missing;
  if (argc != 2) {
    fprintf(stderr, "usage: shop_program DIR\n");
    return 2;
  }
  d4init(&code);
  if (customers(&code, argv[1]) != 0 || rates(&code, argv[1]) != 0) return 1;
  code.open_error = 0; /* a directory without the table: a quiet failure */
  EXPECT(shop_rates_open(&missing, &code, "NO_SUCH_DIR"), D4_ERROR);
  printf("done\n");
  return 0;
}
