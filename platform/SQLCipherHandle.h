#pragma once
// The build defines nothing for SQLCipher: the key functions are only declared when the
// codec is announced before the header.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlite3.h>

#include "platform/CHandle.h"

// close_v2 defers the close until every statement is finalised, so the order in which owners
// go out of scope never leaks the file.
using TSqliteDbHandle = TCHandle<sqlite3, sqlite3_close_v2>;
using TSqliteStmtHandle = TCHandle<sqlite3_stmt, sqlite3_finalize>;
