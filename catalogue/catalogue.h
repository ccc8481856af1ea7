// catalogue/catalogue.h: the schema catalogue, the schema held as data in
// four dBASE tables (__FDEF, __DFILE, __IFILE, __DF) in the catalogue
// directory. The catalogue owns the engine's root `codebase`, the open table
// handles `dfptr` and the 18 column handles, from open_dbase and
// init_dbf_fields until close_dbase. Operations that report an outcome
// return 1 for success (or found) and 0 for failure; the one that fails
// writes its own message. Texts passed in stay the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "dbase/d4.h"

// One data file to create, or one catalogue table.
struct DBASE_BLOCK {
  char dfname[9];             // at most 8 characters; blank-padded to 8 as read back
  F4FIELD_INFO* field_info;   // ended by an entry whose name is null; null while there is none
  T4TAG_INFO* tag_info;       // ended by an entry whose name is null; null while there is none
};

extern C4CODE codebase;
extern DBASE_BLOCK dbase_block[5];
extern D4DATA* dfptr[6];

extern F4FIELD *fdef_FNAME, *fdef_FTYPE, *fdef_FWID, *fdef_FDEC, *fdef_FCOM, *fdef_LINE;
extern F4FIELD *dfile_DNAME, *dfile_PRIOR, *dfile_LINE;
extern F4FIELD *ifile_DNAME, *ifile_INAME, *ifile_UNIQUE, *ifile_KEY, *ifile_PRIOR, *ifile_LINE;
extern F4FIELD *df_DNAME, *df_FNAME, *df_PRIOR;

// Catalogue files.
void init_dbase();
int16_t open_dbase(const char* path);
void init_dbf_fields();
void close_dbase();
// True once a close_dbase could not write every table out: the engine has
// reported why, and records or keys held in memory did not reach the disk.
extern bool catalogue_close_failed;

// Catalogue records: a write, a search and a read per table. Outputs given
// as null are skipped; a negative read_code reads the current record.
int16_t write_def_dbf(const char* fname, char ftype, int16_t fwid, int16_t fdec, const char* memo,
                      int32_t line);
int16_t search_def_dbf(const char* fname);
int16_t read_def_dbf(int32_t read_code, char* fname, char* ftype, int16_t* fwid, int16_t* fdec,
                     char* memo, int32_t* line);

int16_t write_dfile_dbf(const char* dbname, int32_t line, int16_t priority);
int16_t search_dfile_dbf(const char* dbname);
int16_t read_dfile_dbf(int32_t read_code, char* dbname, int32_t* line, int16_t* priority);

int16_t write_df_dbf(const char* dbname, const char* fname, int32_t line, int16_t priority);
int16_t search_df_dbf(const char* tag, const char* search_str);
int16_t read_df_dbf(int32_t read_code, char* dbname, char* fname, int16_t* priority);

// The unique setting read_ifile_dbf hands on for a unique tag, and the
// builder gives the tag it creates: dBASE's own code for a unique index. The
// engine takes any nonzero `unique` as unique; 20 is kept because the run's
// trace lines show it. Not D4_UNIQUE, the result code of the same value.
inline constexpr char kUniqueTagCode = 20;

int16_t write_ifile_dbf(const char* dbname, const char* iname, char unique, const char* key,
                        int32_t line, int16_t priority);
int16_t search_ifile_dbf(const char* tag, const char* search_str);
int16_t read_ifile_dbf(int32_t read_code, char* dbname, char* iname, char* unique, char* key,
                       int32_t* line, int16_t* priority);

// The keys of the catalogue's tags, as their expressions build them from
// the columns (files.cc holds both): a name searched alone is blank-padded
// to its column and stays whole when longer; the parts of a joined key are
// cut or padded to their columns; a priority is right-aligned in PRIOR's
// width, as STR(PRIOR, 5, 0) gives it.
std::string fdef_name_key(const char* fname);                     // FIELD_NAME
std::string dfile_name_key(const char* dname);                    // DATAFILE
std::string ifile_name_key(const char* dname, const char* iname); // INDEX_NAME
std::string ifile_prior_key(const char* dname, int priority);     // INDEX_PRIOR
std::string df_field_key(const char* dname, const char* fname);   // DATAFIELD
std::string df_prior_key(const char* dname, int priority);        // DATAPRIOR

// The database builder.
int16_t create_database(const char* path);
int16_t fetch_fields(DBASE_BLOCK* dbp);
int16_t fetch_indexes(DBASE_BLOCK* dbp);
void free_dbp_items(DBASE_BLOCK* dbp);

// Sizes of the text outputs of the reads and of the builder's texts: each
// column's width and a terminating zero. A field comment is cut to fit
// kCommentSize: no caller stores or reads one, and a memo has no bound.
constexpr int kDnameSize = 9;     // DNAME, C 8
constexpr int kFnameSize = 11;    // FNAME, C 10
constexpr int kInameSize = 13;    // INAME, C 12
constexpr int kKeySize = 81;      // KEY, C 80
constexpr int kCommentSize = 81;  // FCOM, a memo
constexpr int kPathSize = 81;     // a table's DOS path: 80 characters and a zero
