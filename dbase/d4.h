/* dbase/d4.h: the dBASE IV file engine's interface. A program creates, opens,
 * reads, changes, deletes, packs, reindexes, checks and closes dBASE IV tables
 * (.DBF) with their memo files (.DBT) and production indexes (.MDX) through
 * these calls, and every tag of the production index follows every change.
 * Usable from C (C99) and from C++.
 *
 * Ownership: C4CODE is the caller's; every D4DATA it hands out stays the
 * engine's until d4close or d4close_all. F4FIELD and TAG4 handles live as long
 * as their table. Strings passed in stay the caller's; strings handed out
 * (f4str, m4str, f4name, t4name, ...) live until the next call on the same
 * table.
 *
 * Record buffer: each open table has one. It is blank after d4open, d4create
 * and each d4append; every move that lands on a record (d4go, d4top,
 * d4bottom, d4skip, a d4seek that finds or lands after) loads it; f4assign*,
 * m4assign*, d4delete and d4recall change it; d4append appends it as a new
 * record. Changes made to the buffer of a positioned record are written back
 * to that record, with every tag following (its old key leaves, the new one
 * enters), by d4flush, before the table moves, and by d4close. A change that
 * would give a unique tag a second entry for one key is refused: the call
 * returns D4_UNIQUE with a report, the record and every tag stay as they were,
 * the buffer is loaded again from the stored record, and a refused move does
 * not move.
 *
 * Order: with a tag selected (d4tag_select), moves follow the tag's order and
 * visit only the records the tag holds (its filter decides); with none, they
 * follow record numbers and visit every record. Deleted records are visited
 * like any other (d4deleted tells them); a tag filtered on .NOT.DELETED()
 * leaves them out.
 *
 * Company: other programs may use the table at the same time. A change (an
 * append, the write-back of a record, a memo stored) holds the table's lock
 * from its first write until d4flush or d4close writes everything; a batch
 * from d4begin to d4commit or d4rollback; d4pack and d4reindex while they
 * work; d4lock until d4unlock. Another program's change waits for it up to
 * its root's lock_wait, then is refused with D4_BUSY, nothing changed: flush
 * changes when they are whole, so that others get their turn. A change of the
 * current record not yet written when another program changed that record,
 * packed it to another number or took it away is not written: the write-back
 * answers D4_ERROR with a report saying so, and the buffer is loaded again
 * from what the record now holds (or the table is on no record).
 *
 * Results: 0 is success everywhere. The D4_ codes below are the other
 * results; D4_ERROR (negative) is an input/output error, a damaged file, a
 * bad handle, or a call stopped by a failure of the process (memory
 * short), always reported. No call lets a C++ exception out
 * or ends the program: a call stopped that way returns its failure value
 * (D4_ERROR, NULL, 0 or "" as the call answers) with a report, and leaves
 * nothing it had written aside behind.
 *
 * Reports: why an open or create failed, a damaged file, an input/output
 * error, a refused change are single lines that begin with "dBASE engine: ".
 * Each belongs to the root (C4CODE) whose table the call was made on: the
 * root keeps it as its last report (d4error_text) and hands it to its sink
 * (code4report_sink); a root without a sink hands it to the process-wide
 * sink, and without that it goes to standard error (standard output flushed
 * first). A sink that does nothing keeps the engine quiet.
 *
 * Threads: a root and its tables are used by one thread at a time; roots
 * used by different threads share nothing but the process-wide sink, which
 * is best set before other threads call the engine, and the rebuilds'
 * budget of threads. d4pack, d4reindex, d4check and the build of deferred
 * keys (d4build_keys, d4commit) share their work with threads of their own
 * (below); nothing else in the engine starts a thread.
 */
#ifndef ZEMTA_DBASE_D4_H
#define ZEMTA_DBASE_D4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct D4DATA D4DATA;   /* an open table */
typedef struct F4FIELD F4FIELD; /* a column of an open table */
typedef struct TAG4 TAG4;       /* a tag of an open table's production index */

enum {
  D4_SUCCESS = 0,
  D4_ERROR = -1,       /* input/output error, damaged file, bad handle or argument */
  D4_NOT_FOUND = 1,    /* d4go: no such record */
  D4_AFTER = 2,        /* d4seek: no key matches; positioned on the next entry */
  D4_EOF = 3,          /* positioned after the last record: buffer blank */
  D4_BOF = 4,          /* a skip went before the first record: positioned on the first */
  D4_UNIQUE = 20,      /* refused: a unique tag already holds the key */
  D4_INTERRUPTED = 30, /* the progress callback asked to stop: nothing was changed */
  /* f4assign_value and the typed assignments: the column is left unchanged. */
  D4_TOO_LONG = 40,    /* text longer than the column (trailing blanks aside) */
  D4_NOT_NUMBER = 41,  /* not a number */
  D4_NO_FIT = 42,      /* a number that does not fit the width, or the decimals without change */
  D4_BAD_DATE = 43,    /* not YYYYMMDD of a real calendar date */
  D4_BAD_LOGICAL = 44, /* none of T F Y N ? in either case */
  D4_FAULT = 50,       /* d4check: the files disagree (reported) */
  /* d4commit, d4pack, d4reindex: the new files are recorded as switching in,
     but a rename or flush kept failing, so not all are in place (reported);
     d4recount: the records are marked to be taken in, but a write failed;
     d4commit of a batch written in place: a write failed half way and so
     did putting the old bytes back (the journal beside the table keeps
     them); d4pack, d4reindex: every new file is in place, but the table
     could not be opened on them again (reported). The table's next open
     finishes it (the batch written in place: puts the table back as it
     was; the files in place: stands on them); until then this open table
     takes no more changes. */
  D4_UNFINISHED = 60,
  /* refused: another program is changing the table, and went on longer than
     the root's lock_wait; nothing was changed, the same call may succeed
     later (reported) */
  D4_BUSY = 70
};

typedef struct F4FIELD_INFO {
  const char* name;
  char type;
  int16_t len;
  int16_t dec;
} F4FIELD_INFO;

typedef struct T4TAG_INFO {
  const char* name;
  const char* expression;
  const char* filter;
  int16_t unique;
  int16_t descending;
} T4TAG_INFO;
/* Both lists end with an entry whose name is NULL. */

/* Called by long work (d4pack, d4reindex, d4check) now and then with the
 * records done of the total; a nonzero answer stops the work, which then
 * leaves the table as it was and returns D4_INTERRUPTED. It is called on the
 * thread that called the work, at points where no thread of the engine
 * touches the table at work or its index (its own threads may still be
 * reading records from the data file through handles of their own). It may
 * read and move in any table, the one at work included (d4go, d4top,
 * d4bottom, d4skip, d4seek, d4seek_double, the f4 and m4 reads, d4record,
 * d4recno, d4eof, d4bof, d4deleted, d4tag_select), and use tables of other
 * roots freely. It must not change the table at work or another table of its
 * root, nor close, pack, reindex, check or begin, commit or roll back a
 * batch on them: an assignment, d4append, d4delete, d4recall, d4flush or
 * d4close there is outside what the work allows for. After d4pack and
 * d4reindex the table is positioned on no record, wherever the callback
 * left it; after d4check it stays where the callback left it. */
typedef int (*D4PROGRESS)(void* context, long done, long total);

/* Takes one report line (without a line break); `line` lives until the
 * sink returns. Called on the thread of the call that reports. */
typedef void (*D4REPORT)(void* context, const char* line);

enum { D4_ERROR_TEXT_SIZE = 1024 }; /* longer report lines are kept cut */

typedef struct C4CODE {
  int16_t open_error;   /* 0: a missing data file opens as a quiet NULL */
  int16_t go_error;     /* 0: d4go past the end is a quiet nonzero */
  int16_t safety;       /* nonzero: a create never replaces an existing file */
  int16_t auto_open;    /* nonzero: d4open opens the production index too */
  int16_t unique_error; /* nonzero: d4append refuses (D4_UNIQUE) a record whose key
                           a unique tag holds; 0: the tag keeps its first record
                           (should that record later leave the key, the tag lacks
                           it until d4reindex; d4check names it) */
  int32_t lock_wait;    /* milliseconds a batch or a rebuild waits for a table
                           another program is changing before D4_BUSY */
  int32_t journal_kib;  /* KiB of changed pages a batch may hold in memory to
                           write them in place through a journal (FORMAT.md
                           section 6); a batch that grows past it (or past a
                           quarter of the table, when that is more than 256
                           KiB), or any batch at 0, copies the table aside */
  /* Engine state: the tables opened through this root, most recent first,
     the progress callback (code4progress), the report sink
     (code4report_sink), the last report (d4error_text) and what the last
     d4open met (d4open_result). */
  D4DATA* open_tables;
  D4PROGRESS progress;
  void* progress_context;
  D4REPORT report;
  void* report_context;
  char error_text[D4_ERROR_TEXT_SIZE];
  int16_t open_result;
} C4CODE;

/* The root and its tables. */
void d4init(C4CODE*); /* defaults: the first four settings 1, unique_error 0, lock_wait
                         5000, journal_kib 8192 (or the environment's
                         ZEMTA_JOURNAL_KIB), no progress,
                         no sink of its own, no last report */
void code4progress(C4CODE*, D4PROGRESS, void* context); /* NULL: none */
/* The sink of the root's reports; NULL: the process-wide one. With a NULL
 * root, sets the process-wide sink, for the reports of roots without one;
 * NULL there: standard error. */
void code4report_sink(C4CODE*, D4REPORT, void* context);
/* The last report made by a call on the root or its tables, the line as a
 * sink takes it ("dBASE engine: " first, no line break; cut to
 * D4_ERROR_TEXT_SIZE - 1 bytes), or "" when that call made none. Every call
 * on the root or its tables but this one empties it when it begins (one
 * made inside another, from a progress callback, counts as part of the
 * outer call), so ask right after the call that failed, before any other call
 * on the root (in C the arguments of one call are evaluated in no fixed
 * order). The text lives in the C4CODE, as long as it; the root's next call
 * changes it. "" for a NULL root. */
const char* d4error_text(C4CODE*);
D4DATA* d4open(C4CODE*, const char* path);   /* DOS path without extension; or a
                                                backup's NAME.DBK (memo file NAME.TBK),
                                                opened read only, without an index,
                                                refusing every change */
/* What the root's last d4open met, for a caller that tells a person what to
 * do next: 0 when it opened the table; D4_UNFINISHED when the table needed
 * the repair an open makes (another program changed its records, or its
 * last writer did not finish) and writing the repair failed (a full disk,
 * an input/output error): nothing of the table is lost, the stale index or
 * the open mark stays, and the next open makes the repair again; D4_BUSY
 * when that repair waited past lock_wait for another program; D4_ERROR for
 * every other failure (a missing or damaged file, read-only files that need
 * the repair). Each reported. */
int d4open_result(C4CODE*);
D4DATA* d4create(C4CODE*, const char* path, const F4FIELD_INFO*,
                 const T4TAG_INFO*);         /* tags may be NULL */
/* As d4create, with `language` (0..255) as the new data file's language
 * driver, header byte 29; d4create writes 0x1B (English, code page 437).
 * code4language_of_page gives the byte for a code page. */
D4DATA* d4create_language(C4CODE*, const char* path, const F4FIELD_INFO*,
                          const T4TAG_INFO*, int language);
int d4close(D4DATA*);                        /* 0, or nonzero when writing failed */
int d4close_all(C4CODE*);

/* What the table holds. */
int d4version(D4DATA*);                /* the header's first byte: 0x03, 0x83 (dBASE III
                                          PLUS, its memo file kept in its own layout)
                                          or 0x8B */
/* Code pages. The language driver, header byte 29, names the code page the
 * table's text is written in. The engine stores and compares text as bytes
 * whatever it says (keys, seeks, assignments, widths in bytes): a program
 * that takes or shows text in another encoding converts it itself. */
int d4language(D4DATA*);               /* header byte 29 */
int code4page_of_language(int language); /* its code page (437, 850, 1252, ...);
                                          0 when it states none (0x00); -1 for
                                          a byte the engine does not know */
int code4language_of_page(int code_page); /* the byte a create writes for the
                                          code page (437: 0x1B, 850: 0x02,
                                          852: 0x64, 865: 0x66, 866: 0x65,
                                          1250: 0xC8, 1251: 0xC9, 1252: 0x03,
                                          ...); -1 for none */
long d4reccount(D4DATA*);              /* records in the file, deleted ones included */
long d4recno(D4DATA*);                 /* the current record; d4reccount + 1 at the end;
                                          0 when not positioned */
int d4num_fields(D4DATA*);
F4FIELD* d4field_j(D4DATA*, int j);     /* 1-based, in record order; NULL outside */
F4FIELD* d4field(D4DATA*, const char* name); /* NULL when there is no such column */
const char* f4name(F4FIELD*);
char f4type(F4FIELD*);                 /* C, N, F, D, L or M */
int f4len(F4FIELD*);
int f4decimals(F4FIELD*);
int d4num_tags(D4DATA*);               /* 0 without a production index */
TAG4* d4tag_j(D4DATA*, int j);          /* 1-based, in the index's order; NULL outside */
TAG4* d4tag(D4DATA*, const char* name); /* NULL when there is no such tag */
const char* t4name(TAG4*);
const char* t4expr(TAG4*);
const char* t4filter(TAG4*);           /* "" for none */
int t4unique(TAG4*);
int t4descending(TAG4*);
char t4type(TAG4*);                    /* the key's type: C, N or D */
void d4tag_select(D4DATA*, TAG4*);      /* NULL: record order */
TAG4* d4tag_selected(D4DATA*);

/* Moving. Each first writes back a change of the current record (above). */
int d4go(D4DATA*, long recno);  /* 0 positioned, D4_NOT_FOUND outside 1..d4reccount */
int d4top(D4DATA*);             /* first record in the order; D4_EOF when none */
int d4bottom(D4DATA*);          /* last record in the order; D4_EOF when none */
int d4skip(D4DATA*, long n);    /* n forward (back when negative) from the current
                                   record: 0, D4_EOF past the last, D4_BOF before
                                   the first (positioned on the first); back from
                                   the end goes on from the last; D4_ERROR with a
                                   report on no record. In tag order, from a record
                                   the tag leaves out, the skip goes on from where
                                   its key would stand. */
int d4bof(D4DATA*);             /* nonzero after a skip before the first record */
int d4eof(D4DATA*);             /* nonzero when positioned after the last record */
/* Seeks in the selected tag and positions the table so that a skip goes on
 * from the entry found. Character tags compare the text with the leading
 * bytes of each key (a text longer than the key never matches); numeric tags
 * take the number's text ("42", "-3.5"); date tags take YYYYMMDD. 0 when a key
 * matches (on its first entry), D4_AFTER when none does (on the first entry
 * after the key), D4_EOF when no entry comes after it. */
int d4seek(D4DATA*, const char* key);
int d4seek_double(D4DATA*, double key); /* numeric tags */

/* Reading the buffer. */
/* The buffer whole, for a reader of many columns of many records: d4record_width
 * bytes, the deletion flag first ('*' marked, a blank not), then each column in
 * record order, f4len bytes each, as f4str gives it but not NUL-terminated.
 * NULL for a NULL table. */
const char* d4record(D4DATA*);
int d4record_width(D4DATA*);   /* the record's length, its deletion flag included */
const char* f4str(F4FIELD*);   /* whole column, NUL-terminated */
int f4char(F4FIELD*);
int f4int(F4FIELD*);
long f4long(F4FIELD*);
double f4double(F4FIELD*);     /* N and F; 0 when blank */
int f4true(F4FIELD*);          /* L: 1 for T t Y y, 0 otherwise */
int f4blank(F4FIELD*);         /* nonzero when the column is blank (a memo: no memo) */
const char* m4str(F4FIELD*);   /* memo text, "" when blank */
size_t m4len(F4FIELD*);        /* its length in bytes (a memo may hold NULs) */
/* Part of the memo, for one too large to hold at once: copies up to `len`
 * bytes of it from byte `offset` on into `out` and answers how many (0 from
 * its end on, and for no memo), or -1 (reported) when it cannot be read.
 * Neither m4len nor m4read holds the memo whole in a dBASE IV memo file. */
long m4read(F4FIELD*, size_t offset, char* out, size_t len);

/* Changing the buffer. Each assignment answers 0, or a failure with the
 * column as the table says below: D4_ERROR for a NULL column, for a column
 * the assignment does not write (reported; the column is left as it was) or
 * for a memo that could not be stored (reported; the column is then blank,
 * no memo), or another D4_ code, which is reported nowhere. Text is written left-aligned and
 * blank-padded, cut at the column's width; "the number rule" writes a number
 * right-aligned with the column's decimals, rounded, and fills a column it
 * does not fit with asterisks.
 *
 *              C            N F            D            L            M
 * f4assign     text         the number     text,        its first    a memo of
 *                           the text starts unchecked   character,   the text
 *                           with (none: 0;              unchecked    ("" : no
 *                           blank: blank)                            memo)
 * _char        the byte     the byte as    the byte     the byte     a memo of
 *              as text      text, unchecked as text     as text      the byte
 * _int, _long  the decimal  the number     the decimal  its first    a memo of
 *              text         rule           text         digit or -   the text
 * _double      the shortest the number     the decimal  its first    a memo of
 *              decimal text rule, or       text         character    the text
 *              (fixed)      D4_NO_FIT when
 *                           it does not fit
 *              NaN and the infinities: D4_NO_FIT on every column
 * _logical     D4_ERROR     D4_ERROR       D4_ERROR     T or F       D4_ERROR
 * _date        D4_ERROR     D4_ERROR       YYYYMMDD of  D4_ERROR     D4_ERROR
 *                                          a real date, "" blank; else D4_BAD_DATE
 * _blank       blank        blank          blank        blank        no memo
 * m4assign, _n text         text,          text         text         a memo of
 *                           unchecked                                the text
 * f4assign_value below holds every value to the column's type; the others
 * write what they are given as the table says, unchecked where it says so,
 * as dBASE's REPLACE does with what a program hands it. */
int f4assign(F4FIELD*, const char*);
int f4assign_char(F4FIELD*, int);
int f4assign_int(F4FIELD*, int);
int f4assign_long(F4FIELD*, long);
int f4assign_double(F4FIELD*, double);       /* rounded to the decimals; D4_NO_FIT */
int f4assign_logical(F4FIELD*, int);         /* nonzero T, 0 F */
int f4assign_date(F4FIELD*, const char*);    /* YYYYMMDD, "" blank; D4_BAD_DATE */
int f4assign_blank(F4FIELD*);
int m4assign(F4FIELD*, const char*);         /* "" : no memo */
int m4assign_n(F4FIELD*, const char*, size_t len);
/* A memo given in pieces, for one too large to hold at once: m4assign_begin
 * starts it in the memo column, each m4assign_piece adds bytes (written to
 * the memo file as they come), m4assign_end makes it the column's memo (a
 * memo of no bytes leaves the column blank). Each answers as m4assign; a
 * failure (reported) leaves the column blank and ends the memo. No other
 * memo of the table is assigned in between. */
int m4assign_begin(F4FIELD*);
int m4assign_piece(F4FIELD*, const char*, size_t len);
int m4assign_end(F4FIELD*);
/* A value as a person writes it, held to the column's type: C fits in the
 * width in bytes (trailing blanks aside); N and F a number or blank that fits
 * the width and the decimals without rounding (asterisks alone, as other
 * programs write an empty number, are blank); D YYYYMMDD of a real date, or
 * blank (all zeros too); L one of T F Y N ? in either case (stored upper
 * case), or blank; M any text. 0, or D4_TOO_LONG,
 * D4_NOT_NUMBER, D4_NO_FIT, D4_BAD_DATE, D4_BAD_LOGICAL with the column left
 * as it was. Reports nothing: the caller says what was wrong. */
int f4assign_value(F4FIELD*, const char*);

/* Changing the table. */
int d4append(D4DATA*);   /* appends the buffer as a new record and blanks it;
                            the record the buffer came from is left as it was,
                            also when the append fails (the buffer then stays,
                            on no record) */
int d4append_deleted(D4DATA*); /* d4append of a record marked deleted (what
                            d4delete would make of it at once): a tag
                            filtered on .NOT.DELETED() leaves it out */
int d4flush(D4DATA*);    /* writes a change of the current record back, then
                            every file's changed blocks and header: 0 or D4_UNIQUE */
int d4changed(D4DATA*);  /* nonzero when the buffer holds a change not yet written */
int d4delete(D4DATA*);   /* marks the current record deleted (a change);
                            D4_ERROR with a report on no record */
int d4recall(D4DATA*);   /* takes the mark away (a change); likewise */
int d4deleted(D4DATA*);  /* nonzero when the buffer's record is marked */

/* Whole-table work, each all or nothing: the new files are written aside and
 * switched in only when whole, so a failure or a kill leaves the table as it
 * was. Each first writes back a change of the current record; after each the
 * table is positioned on no record. Refused (D4_ERROR) inside a batch. The
 * progress callback is asked now and then (see D4PROGRESS for what it may
 * call); a stop leaves every file as it was (D4_INTERRUPTED). On a large
 * table d4pack and d4reindex (and d4check) share their work among threads:
 * at most eight work at once, the calling thread among them, so the engine runs at most
 * seven threads of its own at any time, in the whole process (calls on
 * several threads share those seven). All have ended before the call
 * returns. */
int d4pack(D4DATA*);     /* removes deleted records, renumbers, rebuilds the tags,
                            rewrites the memo file with the kept records' memos;
                            refused (D4_FAULT, reported) while the data file
                            holds more than its header counts: see d4recount */
/* For a caller that rewrites the table's records itself (a restructure),
 * under the table's change lock (as d4lock takes it): 0 when the data file
 * holds nothing past its header's count but the end mark; D4_FAULT, reported
 * in the words of d4pack's refusal with `work` ("a restructure") as what
 * would drop them, when it holds records or bytes there; D4_BUSY as d4lock.
 * Writes nothing. */
int d4uncounted(D4DATA*, const char* work);
/* Takes in the whole records the data file holds past its header's count
 * (what another program's unfinished write leaves), cuts a partial one, and
 * checks the index against the records, rebuilding it when they disagree
 * (one report says what was found). 0, also when there was nothing to take;
 * D4_UNFINISHED when a write failed on the way (the next open takes them). */
int d4recount(D4DATA*);
/* Rebuilds every tag from the records. On a table opened without its index
 * (auto_open 0) whose header says it has one, the tag definitions are read
 * from what can still be read of the .MDX and the index is written afresh and
 * opened. `added` and `dropped` (each d4num_tags entries, or NULL) get, per
 * tag, the keys the rebuild added to and dropped from what the tag held.
 * Refused (D4_FAULT, reported) while the data file holds more than its
 * header counts, as d4pack is. */
int d4reindex(D4DATA*);
int d4reindex_report(D4DATA*, long* added, long* dropped);
/* d4reindex with the definitions `tags` (as d4create takes them, at least
 * one) in place of the index file's, for a table opened without its index
 * (auto_open 0) whose header says it has one and whose .MDX is missing or
 * damaged, when the caller knows what its tags are: the .MDX is written
 * afresh with those tags in that order, as d4create would make them, built
 * from the records, and opened. D4_ERROR (reported) on a table opened with
 * its index, one whose header says it has none, or tags that do not compile
 * on its columns; otherwise the results of d4reindex. */
int d4reindex_tags(D4DATA*, const T4TAG_INFO* tags);
/* Checks the header against the file's size, every memo reference, and every
 * tag against the records (entries in order, one for each record its filter
 * lets in and none for others, each key its expression's value on its record,
 * a unique tag one entry for each key its records give) and the index's pages
 * (none in two trees or in a tree and on the free list). A change
 * of the current record and pending writes are written first. d4check reports
 * the first fault; d4check_each hands every fault, one line each, to `fault`
 * instead (past 200 lines, one last line counts the rest). d4check_each also
 * hands on lines that are no faults and leave the result 0: "note: ..."
 * for index blocks in no tree and not on the free list (wasted space), and
 * "warning: ..." for a D, L or M column whose width is not 8, 1 or 10
 * (some readers refuse such a file). 0 when all agree,
 * D4_FAULT when they do not, D4_ERROR when the files cannot be read,
 * D4_INTERRUPTED when the progress callback asked to stop (the faults found
 * by then are told all the same: d4check_each has handed them on, d4check
 * reports none). A change the check writes first that a unique tag refuses
 * is D4_ERROR. */
int d4check(D4DATA*);
int d4check_each(D4DATA*, void (*fault)(void* context, const char* line), void* context);

/* The table's change lock, for a caller that rewrites the table's files
 * itself (a restructure) and must keep every other writer out from before it
 * reads them until its new files are in place: the lock batches and
 * rebuilds hold, taken with the root's lock_wait. 0, or D4_BUSY (reported).
 * Held until d4unlock or d4close; nested calls count. */
int d4lock(D4DATA*);
int d4unlock(D4DATA*);

/* All-or-nothing batches: after d4begin every change is held in memory,
 * and d4commit writes it in place through a journal that a kill cannot
 * leave half done (FORMAT.md section 6); a batch that outgrows the root's
 * journal_kib goes on copies of the table's files, which d4commit switches
 * in as a whole (section 4). Either way d4rollback, a d4close
 * without d4commit, a failure or a kill leave the table as it was when the
 * batch began. d4begin first writes back a change of the current record
 * (with the rules above: D4_UNIQUE refuses the begin): a change made before
 * d4begin is the table's own, and a rollback keeps it. After d4commit and
 * d4rollback the table is positioned on no record. */
int d4begin(D4DATA*);
int d4commit(D4DATA*);
int d4rollback(D4DATA*);

/* Many appends inside a batch: after d4defer_keys, d4append writes the
 * record alone, and the records so appended enter the tags all at once, at
 * d4build_keys or at d4commit: each tag's keys for them gathered and sorted
 * (as d4reindex does), merged with the entries the tag holds, and the index
 * written afresh, which costs far less than one insert per record. A call
 * that needs the tags before then (a seek or move in tag order, the
 * write-back of a change, d4check) builds them first. With unique_error
 * set, a unique tag that would get a second record for one key (two of the
 * new records, or one and a record it holds) refuses the whole build:
 * D4_UNIQUE, reported, every tag as it was, the records still appended
 * (roll the batch back); d4build_keys then gives the record an append one at
 * a time would have refused first (*recno) and the first unique tag, in the
 * index's order, that refuses it (*tag); either may be NULL. With
 * unique_error 0 the tag keeps the first record of each key. Deferring
 * answers 0, or D4_ERROR outside a batch; d4build_keys 0 also when nothing
 * was deferred. d4commit and d4rollback end the deferral. */
int d4defer_keys(D4DATA*);
int d4build_keys(D4DATA*, long* recno, TAG4** tag);

#ifdef __cplusplus
}
#endif

#endif /* ZEMTA_DBASE_D4_H */
