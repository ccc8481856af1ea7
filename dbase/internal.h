// dbase/internal.h: the one way into the engine's C++ internals for the other
// parts of this program. A program of anyone's uses dbase/d4.h alone; the
// parts of zemta that need more than the C interface (the code generator
// checks tag keys as the engine compiles them; the restructure switches the
// files it rebuilt into place as every rewrite does; zdbf turns a table's
// text into UTF-8 and back, and puts a backup back) include this header and
// nothing else of dbase/. What it makes visible is kept stable for them.
#pragma once

#include "dbase/d4.h"
#include "dbase/expr/expr.h"      // Expression::compile, ColumnLayout, ValueType
#include "dbase/format/code_page.h"  // TextCodec: a table's text to and from UTF-8
#include "dbase/format/column.h"  // kColumnTypes, is_numeric_type
#include "dbase/table/restore.h" // restore_backup, RestoreResult
#include "dbase/util/file.h"      // File: the staged files a restructure holds locked
#include "dbase/util/lock.h"      // HeldLock, kTableLock: the switch's locks
#include "dbase/util/results.h"   // refusal_words
#include "dbase/util/switch.h"    // staged_path, intent_path, commit_switch, recover_switch
