/*
 * The database engine module's C interface.
 *
 * The module is a shared library loaded at run time (dlopen) by the
 * workbench; nothing but this header crosses the boundary. All texts are
 * UTF-8 and zero-terminated. Handles are opaque. Every function returns a
 * DBIResult: DBIERR_NONE on success, otherwise a code whose description and
 * error entries DbiGetErrorInfo() gives until the next failing call on the
 * same thread.
 *
 * Threads: different databases may be used on different threads at the same
 * time. A database, its statements and its cursors are used from one thread
 * at a time (any thread, one after another; never two at once). DbiInitFn and
 * DbiExit are called while no other call into the engine runs: DbiExit closes
 * every database, so a program that leaves a call to finish on its own thread
 * ends without it. Error info is kept for each thread.
 */
#ifndef SQLTRAINER_ENGINE_DBI_H
#define SQLTRAINER_ENGINE_DBI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DBI_EXPORT __attribute__((visibility("default")))
#else
#define DBI_EXPORT
#endif

/* Interface version that DbiInitFn must be given. */
#define DBIINTFVER 1

/* File name of the module, looked for beside the executable. */
#define DBI_MODULE_NAME "libidapi.so"

typedef uint16_t DBIResult;

/* Result codes: category in the high byte, detail in the low byte. */
#define DBIERR_NONE 0x0000
#define DBIERR_NOMEMORY 0x2501         /* out of memory */
#define DBIERR_OSERROR 0x2502          /* an operating-system call failed (spool file) */
#define DBIERR_SPOOLFULL 0x2503        /* a result outgrew its temporary space */
#define DBIERR_BOF 0x2201              /* before the first record */
#define DBIERR_EOF 0x2202              /* past the last record */
#define DBIERR_INVALIDHNDL 0x2206      /* a null or closed handle */
#define DBIERR_INVALIDPARAM 0x2207     /* an argument out of range */
#define DBIERR_NOTINITIALIZED 0x2104   /* DbiInitFn has not succeeded */
#define DBIERR_VERSIONMISMATCH 0x2105  /* DbiInitFn got another DBIINTFVER */
#define DBIERR_DBOPEN 0x3301           /* the folder database cannot be opened */
#define DBIERR_NEEDPASSWORD 0x2902     /* a locked table needs a password */
#define DBIERR_NOTAUTHORIZED 0x2903    /* the statement touches what it may not */
#define DBIERR_QRYPREPARE 0x2e01       /* the statement cannot be prepared */
#define DBIERR_QRYEMPTY 0x2e02         /* the text holds no statement */
#define DBIERR_MULTIPLESTMTS 0x2e03    /* the text holds more than one statement */
#define DBIERR_QRYEXEC 0x2e04          /* the statement failed while running */
#define DBIERR_INTERRUPTED 0x2e05      /* the busy callback asked to stop */
#define DBIERR_LOCKED 0x2e06           /* the database stayed busy past the timeout */
#define DBIERR_NOPARAMVALUE 0x2e07     /* the statement has a parameter, and nothing gives it a value */
#define DBIERR_TASKS 0x2e08            /* the database's tasks, or this user's record of them, cannot be read or written */
#define DBIERR_NOSUCHTASK 0x2e09       /* the database has no task of that number */
#define DBIERR_COPYRENEWED 0x3302      /* not a failure: a notice of DbiGetOpenNotice */

typedef struct DBIDb *hDBIDb;     /* an open folder database */
typedef struct DBIStmt *hDBIStmt; /* a prepared statement */
typedef struct DBICur *hDBICur;   /* a cursor over a statement's result */

/* Field kinds (fldType) and their refinements (subType). */
enum {
  fldUNKNOWN = 0,
  fldZSTRING = 1,   /* text; units1 is the declared length (20 when none) */
  fldDATE = 2,      /* ISO date text */
  fldBLOB = 3,      /* large object; subType says which */
  fldBOOL = 4,
  fldINT16 = 5,
  fldINT32 = 6,
  fldFLOAT = 7,     /* subType fldstMONEY for money */
  fldBCD = 8,       /* units1 precision (0 when none), units2 scale */
  fldBYTES = 9,
  fldTIME = 10,     /* ISO time text */
  fldTIMESTAMP = 11,/* ISO date-time text */
  fldUINT16 = 12,
  fldUINT32 = 13,
  fldVARBYTES = 15
};
enum {
  fldstNONE = 0,
  fldstMONEY = 21,    /* with fldFLOAT */
  fldstMEMO = 22,     /* with fldBLOB */
  fldstBINARY = 23,   /* with fldBLOB */
  fldstGRAPHIC = 26,  /* with fldBLOB */
  fldstAUTOINC = 29   /* with fldINT32 */
};

typedef struct {
  const char *name;  /* column name; owned by the cursor, valid until DbiCloseCursor */
  uint16_t fldType;  /* fld... */
  uint16_t subType;  /* fldst... */
  int32_t units1;    /* text length, BCD precision */
  int32_t units2;    /* BCD scale */
  int32_t len;       /* size in bytes of the kind (2 for 16-bit, 4 for 32-bit, ...) */
} FLDDesc;

/* Storage class of a value as the database holds it. */
enum { dbiNULL = 0, dbiINTEGER = 1, dbiFLOAT = 2, dbiTEXT = 3, dbiBLOB = 4 };

typedef struct {
  int32_t storage;   /* dbi... */
  int64_t integer;   /* dbiINTEGER */
  double real;       /* dbiFLOAT */
  const char *data;  /* dbiTEXT (zero-terminated) or dbiBLOB; valid until the cursor moves or closes */
  int32_t size;      /* bytes in data, without the terminating zero */
} DBIValue;

/* A task of the database and this user's state of it (DbiGetTask). */
typedef struct {
  int32_t number;    /* as the teacher numbered it */
  const char *text;  /* the task's text, lines separated by LF; owned by the database, valid until the next DbiGetTasks or DbiCloseDatabase */
  int32_t solved;    /* nonzero once this user has given a right answer */
  int32_t tries;     /* this user's answers checked so far */
} DBITask;

#define DBI_MAX_VERDICT 1024

/* What DbiCheckAnswer says of an answer. */
typedef struct {
  int32_t right;               /* nonzero when the answer's rows are the reference's */
  int32_t solved;              /* the task's state for this user, this answer counted */
  int32_t tries;
  char text[DBI_MAX_VERDICT];  /* "Верно", or "Неверно: " and what differs; never the reference's rows */
} DBIVerdict;

#define DBI_MAX_ERROR_ENTRIES 4
#define DBI_MAX_MSG 1024

typedef struct {
  DBIResult code;
  char description[DBI_MAX_MSG];                      /* what the code means; may be empty */
  int32_t entryCount;
  char entries[DBI_MAX_ERROR_ENTRIES][DBI_MAX_MSG];   /* the engine's own texts for this failure */
} DBIErrInfo;

/*
 * Called while a long operation runs (about every few milliseconds of work,
 * and while it waits for another program's lock), on the thread that called
 * the operation. Return nonzero to stop it: the
 * operation then fails with DBIERR_INTERRUPTED. It is not called inside a
 * single call of one of SQLite's functions (a LIKE over a long text, say):
 * such a call runs to its end before a stop takes effect.
 */
typedef int (*DBIBusyCallback)(void *context);

/* Starts the engine. version must be DBIINTFVER. Calling it twice is harmless. */
DBI_EXPORT DBIResult DbiInitFn(uint16_t version, void *reserved);

/* Stops the engine; closes whatever is still open. */
DBI_EXPORT DBIResult DbiExit(void);

/*
 * Opens the training database of a folder: the file training.sqlite in it,
 * read-write, never created. folder may end with '/'. On success *db is a new
 * handle that the caller closes with DbiCloseDatabase; on failure *db is null
 * (DBIERR_DBOPEN when the folder or file is missing or no database,
 * DBIERR_INVALIDPARAM for a null or empty folder).
 */
DBI_EXPORT DBIResult DbiOpenDatabase(const char *folder, hDBIDb *db);

/*
 * What the user has yet to be told about db, once: fills info as
 * DbiGetErrorInfo does, with code DBIERR_COPYRENEWED when the user's working
 * copy was made afresh because the folder's database has changed (the
 * entries say where the previous copy is kept). The first call after that,
 * by any program of the user's, tells it, even in a later run; any other
 * gives info->code DBIERR_NONE and no text. Does not change the last error.
 */
DBI_EXPORT DBIResult DbiGetOpenNotice(hDBIDb db, DBIErrInfo *info);

/*
 * Closes a database and sets *db to null. Statements and cursors still open
 * on it are closed with it; their handles are invalid afterwards.
 */
DBI_EXPORT DBIResult DbiCloseDatabase(hDBIDb *db);

/*
 * Sets the callback for long operations on db (null to remove). It is asked
 * at most about every 5 ms of work, never during a short operation.
 */
DBI_EXPORT DBIResult DbiSetBusyCallback(hDBIDb db, DBIBusyCallback callback, void *context);

/*
 * Caps the temporary space that each later result of db may fill with the
 * records read (in memory, then in a file in $TMPDIR, else /tmp). By default
 * and at most: 2 GiB, or half of what the file system has free when the file
 * is made, if that is less. A result that reaches its cap ends there: the
 * read that reached it fails with DBIERR_SPOOLFULL and the records before
 * stay readable. maxBytes <= 0 restores the default.
 */
DBI_EXPORT DBIResult DbiSetSpoolLimit(hDBIDb db, int64_t maxBytes);

/*
 * Adds a password that locked tables may be opened with, for as long as db
 * is open. A password that fits no table is kept and does no harm.
 */
DBI_EXPORT DBIResult DbiAddPassword(hDBIDb db, const char *password);

/*
 * Prepares one SQL statement. A text with no statement gives DBIERR_QRYEMPTY,
 * one with a second statement after the first DBIERR_MULTIPLESTMTS, one that
 * reaches a locked table without its password DBIERR_NEEDPASSWORD (an error
 * entry "Table: NAME" names it), one that touches the password table or
 * attaches or detaches a database DBIERR_NOTAUTHORIZED. '?' marks a
 * parameter. On success *stmt is a new handle freed with DbiQFree; on
 * failure *stmt is null.
 */
DBI_EXPORT DBIResult DbiQPrepare(hDBIDb db, const char *sql, hDBIStmt *stmt);

/*
 * Executes a prepared statement. A statement that gives rows yields a cursor
 * in *cursor (closed with DbiCloseCursor before the statement is freed),
 * positioned before the first record; one that gives none is run to its end
 * and *cursor is set to null. A statement that writes and returns rows
 * (INSERT, UPDATE or DELETE with RETURNING) is run to its end here, its rows
 * kept by the cursor, so that its changes are committed at once. While the
 * statement's cursor is open it cannot be executed again
 * (DBIERR_INVALIDPARAM). A statement with a parameter
 * ('?', '?1', ':p', '@p', '$p') is not run at all, since nothing gives
 * parameters values: DBIERR_NOPARAMVALUE, described as
 * "No value for parameter '%s'" with the parameter's name ('?' for '?').
 */
DBI_EXPORT DBIResult DbiQExec(hDBIStmt stmt, hDBICur *cursor);

/* What a statement that gave no cursor did (DbiGetStmtEffect). */
enum {
  dbiEFFNONE = 0,   /* it has not run without a cursor, or its last run failed */
  dbiEFFOTHER = 1,  /* it took effect, with no rows to count: a table definition, COMMIT, ... */
  dbiEFFINSERT = 2, /* it inserted rows */
  dbiEFFUPDATE = 3, /* it updated rows */
  dbiEFFDELETE = 4  /* it deleted rows */
};

typedef struct {
  int32_t kind;  /* dbiEFF... */
  int64_t rows;  /* rows inserted, updated or deleted; -1 for dbiEFFNONE and dbiEFFOTHER */
} DBIStmtEffect;

/*
 * What the last DbiQExec of stmt did when it gave no cursor. After a run
 * that gave a cursor or failed, and before any run: dbiEFFNONE.
 */
DBI_EXPORT DBIResult DbiGetStmtEffect(hDBIStmt stmt, DBIStmtEffect *effect);

/* Frees a statement and sets *stmt to null; a cursor still open on it is closed with it. */
DBI_EXPORT DBIResult DbiQFree(hDBIStmt *stmt);

/* Number of fields of a cursor's records. */
DBI_EXPORT DBIResult DbiGetFieldCount(hDBICur cursor, uint16_t *count);

/* Describes field number field (0-based). */
DBI_EXPORT DBIResult DbiGetFieldDesc(hDBICur cursor, uint16_t field, FLDDesc *desc);

/*
 * Makes record recNo (0-based) the current record, reading forward from the
 * database as far as needed; records already read are kept on disk, not in
 * memory, so any earlier record can be reached again. DBIERR_EOF when the
 * result has no such record, DBIERR_BOF for a negative recNo (the current
 * record is then unchanged). Stopped by the busy callback (DBIERR_INTERRUPTED)
 * between two records, the cursor keeps what it has read and a later call
 * reads on from there. Stopped inside SQLite, or failing there, the result
 * ends at what was read (the error says so) and is never run again: the
 * records already read stay readable and DbiGetRecordCount reports atEnd.
 */
DBI_EXPORT DBIResult DbiGetRecord(hDBICur cursor, int64_t recNo);

/*
 * Reads the result to its end. Afterwards DbiGetRecordCount reports atEnd.
 */
DBI_EXPORT DBIResult DbiSetToEnd(hDBICur cursor);

/*
 * How many records have been read so far, and whether that is all of them
 * (nonzero atEnd).
 */
DBI_EXPORT DBIResult DbiGetRecordCount(hDBICur cursor, int64_t *count, int32_t *atEnd);

/*
 * Value of field number field (0-based) in the current record; DBIERR_BOF
 * while no record is current.
 */
DBI_EXPORT DBIResult DbiGetField(hDBICur cursor, uint16_t field, DBIValue *value);

/* Closes a cursor and sets *cursor to null. */
DBI_EXPORT DBIResult DbiCloseCursor(hDBICur *cursor);

/*
 * Reads the tasks of db, in the order of their numbers, with this user's
 * state of each, into db, and sets *count to how many there are; 0 for a
 * database without tasks (no error). DbiGetTask gives each one. A database
 * whose tasks, or this user's record of them, cannot be read gives
 * DBIERR_TASKS and *count 0.
 */
DBI_EXPORT DBIResult DbiGetTasks(hDBIDb db, int32_t *count);

/*
 * Task number index (0-based) of the list the last DbiGetTasks read;
 * DBIERR_INVALIDPARAM when there is no such entry.
 */
DBI_EXPORT DBIResult DbiGetTask(hDBIDb db, int32_t index, DBITask *task);

/*
 * Checks a student's answer to task number: reads the result of cursor
 * from its first record (at most 100000 records and one more; the current
 * record is not kept), runs the task's reference statement itself, which
 * the student never sees and which reads the locked tables without their
 * passwords, compares the two results and records the answer for this user
 * (one try more; solved once right, and solved stays). The verdict says
 * whether it is right and what differs. A result past 100000 records is
 * too large to compare: a wrong answer that says so. Nothing is recorded
 * when the check does not end in a verdict: stopped by the busy callback
 * (DBIERR_INTERRUPTED), the student's result failing as it is read (that
 * failure, as DbiGetRecord gives it), the reference failing on the database
 * as it is now (DBIERR_TASKS, without its text), DBIERR_NOSUCHTASK when the
 * database has no task of that number.
 */
DBI_EXPORT DBIResult DbiCheckAnswer(hDBICur cursor, int32_t number, DBIVerdict *verdict);

/*
 * Description and entries of the last failing call on this thread. The code
 * given is echoed; when it is not the last failure's code, only the
 * description of the code is filled in. Works before DbiInitFn too; only a
 * null info fails (DBIERR_INVALIDPARAM).
 */
DBI_EXPORT DBIResult DbiGetErrorInfo(DBIResult code, DBIErrInfo *info);

#ifdef __cplusplus
}
#endif

#endif
