/* orvane.h: the library's interface, for C (C99 and later) and C++. A run is made over a range
 * table, fed a text in parts and finished; its output, warnings and changes go to the caller's
 * hooks as they come. The output is byte for byte what `orvane [--bibtex] [--isbn13] < FILE`
 * writes for the same text, and each warning the line that orvane writes to standard error.
 *
 *     #include <orvane.h>
 *     #include <stdio.h>
 *
 *     static bool out(void *context, const char *bytes, size_t count) {
 *         return fwrite(bytes, 1, count, (FILE *)context) == count;
 *     }
 *
 *     int main(void) {
 *         orvane_options options = ORVANE_OPTIONS_INIT;
 *         options.bibtex = true;
 *         orvane_hooks hooks = ORVANE_HOOKS_INIT;
 *         hooks.context = stdout;
 *         hooks.output = out;
 *         orvane_run *run = orvane_run_create(&options, NULL, "refs.bib", &hooks);
 *         if (run == NULL)
 *             return 1;
 *         char text[] = "@book{k, isbn = {0201633612}}\n";
 *         orvane_status status = orvane_run_feed(run, text, sizeof text - 1);
 *         if (status == ORVANE_OK)
 *             status = orvane_run_finish(run);
 *         orvane_run_free(run);
 *         if (status != ORVANE_OK)
 *             fprintf(stderr, "orvane: %s\n", orvane_status_text(status));
 *         return status == ORVANE_OK ? 0 : 1;
 *     }
 *
 * Ownership. A run is the caller's from orvane_run_create to orvane_run_free; a table loaded
 * with orvane_table_load from then to orvane_table_free, and it must outlive every run made over
 * it. The built-in table belongs to the library. The texts a hook is given are valid during the
 * call only. Nothing the library returns needs freeing but runs and tables.
 *
 * Threads. A run is used by one thread at a time; any number of runs may live at once, on any
 * threads, interleaved or one made inside another's hook. A table is only read once made, so
 * any number of runs on any threads may share it. No call keeps state outside its run or table.
 *
 * Hooks and re-entry. A hook that returns false cancels its run: nothing more is handed over,
 * and the run ends ORVANE_CANCELLED. A hook may make, feed, finish and free runs of its own, but
 * a call on the run that is calling it (feed, room, fed, finish or free) returns ORVANE_MISUSE
 * and does nothing else (free does nothing at all). A hook that throws a C++ exception, or
 * leaves by longjmp, leaves its run ended: every later call returns ORVANE_HOOK_FAILED, nothing
 * is handed over twice, and orvane_run_free frees it. (An exception is caught by the library;
 * after a longjmp the run must not be fed again, only freed.)
 *
 * Errors. Every call says how it went as an orvane_status, which orvane_status_text words; no
 * C++ exception leaves the library, nothing is written to a descriptor, and nothing exits. Memory
 * that runs out anywhere is ORVANE_OUT_OF_MEMORY, with nothing leaked and nothing half made. */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ORVANE_VERSION_MAJOR 3
#define ORVANE_VERSION_MINOR 7
#define ORVANE_VERSION_PATCH 0
#define ORVANE_VERSION_STRING "3.07"
/* The version as one number that grows with each release: 30700 for 3.07. */
#define ORVANE_VERSION_NUMBER                                                                      \
    (ORVANE_VERSION_MAJOR * 10000 + ORVANE_VERSION_MINOR * 100 + ORVANE_VERSION_PATCH)

#if defined(ORVANE_STATIC)
#define ORVANE_API
#elif defined(_WIN32)
#if defined(ORVANE_BUILDING)
#define ORVANE_API __declspec(dllexport)
#else
#define ORVANE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ORVANE_API __attribute__((visibility("default")))
#else
#define ORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvane_run orvane_run;
typedef struct orvane_table orvane_table;

/* The version of the library linked, as ORVANE_VERSION_NUMBER gives it at build time. */
ORVANE_API unsigned orvane_version(void);
/* The same as a string, "3.07". */
ORVANE_API const char *orvane_version_string(void);

typedef enum orvane_status {
    ORVANE_OK = 0,
    ORVANE_OUT_OF_MEMORY = 1, /* memory ran out: for a line, the run or a table */
    ORVANE_CANCELLED = 2,     /* a hook returned false: nothing more was handed over */
    ORVANE_BAD_EXPORT = 3,    /* a range export was refused; the fault says why */
    ORVANE_MISUSE = 4,        /* a call out of order, with a null or unknown argument, or from
                                 the run's own hook */
    ORVANE_HOOK_FAILED = 5    /* a hook threw or left by longjmp: the run ended there */
} orvane_status;

/* The status in words, as a sentence without a final period ("Out of memory"). Never null. */
ORVANE_API const char *orvane_status_text(orvane_status status);

/* How a text is read and written: the choices of the command line's --bibtex and --isbn13.
 * Start from ORVANE_OPTIONS_INIT, which sets size: a library newer than the caller reads only
 * the fields the caller knew, and an older one refuses a caller that set fields it lacks. */
typedef struct orvane_options {
    size_t size; /* sizeof(orvane_options) as the caller was built with it */
    bool bibtex; /* only the values of ISBN fields of BibTeX entries change */
    bool isbn13; /* each ISBN-10 that the table places is written as its ISBN-13 */
} orvane_options;
#define ORVANE_OPTIONS_INIT                                                                        \
    { sizeof(orvane_options), false, false }

/* What a warning is about. New kinds may come in later versions: treat an unknown one as a
 * warning. */
typedef enum orvane_warning_kind {
    ORVANE_WARNING_CHECK_DIGIT = 1, /* "invalid ISBN-10 value [...]": a wrong check digit */
    ORVANE_WARNING_PREFIX = 2,      /* an ISBN-13 whose prefix is neither 978 nor 979 */
    ORVANE_WARNING_BIBTEX = 3,      /* an entry's structure: not closed, not understood */
    ORVANE_WARNING_UNPLACED = 4,    /* a note about the table: a valid ISBN that no range places
                                       (BibTeX mode); not counted */
    ORVANE_WARNING_WOULD_CHANGE = 5 /* orvane --check: a number that would be written otherwise */
} orvane_warning_kind;

/* A warning: the input's name (as messages show it), its line, the offset in the input of what
 * it is about (a number, or an entry's '@'), the message without its final period, the whole
 * line that standard error would get ("NAME:LINE:MESSAGE.\n"), whether it counts towards the
 * warnings of --check (a note about the table does not), and its kind. */
typedef struct orvane_warning {
    const char *name;
    int64_t line;
    uint64_t offset;
    const char *message;
    size_t message_length;
    const char *text;
    size_t text_length;
    bool counted;
    orvane_warning_kind kind;
} orvane_warning;

/* A number written otherwise than it came: its line, its offsets in the input and of its new
 * text in the output, and the two texts. The output is the input with each change's old text
 * replaced by its new text, and nothing else: a caller that holds the whole input can make the
 * output of it and the changes alone, with no output hook. */
typedef struct orvane_change {
    const char *name;
    int64_t line;
    uint64_t offset;
    uint64_t output_offset;
    const char *old_text;
    size_t old_length;
    const char *new_text;
    size_t new_length;
} orvane_change;

/* Whom a run hands what it makes, each with the caller's context; any may be null, and what it
 * would have taken is dropped. Start from ORVANE_HOOKS_INIT, which sets size (as for options). */
typedef struct orvane_hooks {
    size_t size; /* sizeof(orvane_hooks) as the caller was built with it */
    void *context;
    bool (*output)(void *context, const char *bytes, size_t count);
    bool (*warning)(void *context, const orvane_warning *warning);
    bool (*change)(void *context, const orvane_change *change);
    /* A point the text can be read again from, at its offset and line: in BibTeX mode the '@'
     * of an entry that opens between entries at a line's start. The run stands there as it started,
     * so that a run with the same options and table, put there by orvane_run_resume and fed the
     * text from there on, reads the rest as this one does. An editor reads a changed text again
     * from the last point before the change up to the first point after it that the earlier reading
     * had too. In the default mode each line is read alone: every line start is such a point, and
     * none is reported. */
    bool (*restart)(void *context, uint64_t offset, int64_t line);
} orvane_hooks;
#define ORVANE_HOOKS_INIT                                                                          \
    { sizeof(orvane_hooks), NULL, NULL, NULL, NULL, NULL }

/* Makes a run with the options (null: the default mode) over table (null: the built-in ranges),
 * whose warnings name name (null: "-", as for standard input), handing what it makes to hooks
 * (null: none). Returns null where memory runs out, or where options or hooks have a size this
 * library does not know. */
ORVANE_API orvane_run *orvane_run_create(const orvane_options *options, const orvane_table *table,
                                         const char *name, const orvane_hooks *hooks);

/* Puts a run that has been fed nothing at offset and line (1 or more) of a longer text, at a
 * point that a restart hook reported (or, in the default mode, a line start): what it hands
 * over then has the offsets, lines and messages of the whole text, but for the changes' output
 * offsets, which count the text before as unchanged. ORVANE_MISUSE after the first bytes. */
ORVANE_API orvane_status orvane_run_resume(orvane_run *run, uint64_t offset, int64_t line);

/* Gives the run the next count bytes of its text. Whole lines are filtered at once, and what
 * they make handed over before the call returns; the last, unfinished line waits for the next
 * bytes or the end. After a status other than ORVANE_OK the run takes nothing more and each
 * call returns that status. */
ORVANE_API orvane_status orvane_run_feed(orvane_run *run, const char *bytes, size_t count);

/* The same without a copy: room for up to *space bytes of the text, which the caller fills and
 * then hands over with orvane_run_fed (count at most *space, and only after this call). Returns
 * null, with *space 0, where there is no room; orvane_run_fed then gives the reason. */
ORVANE_API char *orvane_run_room(orvane_run *run, size_t *space);
ORVANE_API orvane_status orvane_run_fed(orvane_run *run, size_t count);

/* Ends the text: its last line is filtered, an entry left open warned about, and every byte of
 * the output handed over. Returns how the whole run went; a later call returns the same. */
ORVANE_API orvane_status orvane_run_finish(orvane_run *run);

/* The run's status in words that name its cause where the status alone does not ("Out of memory
 * for an input line": a line longer than memory holds). Never null. */
ORVANE_API const char *orvane_run_status_text(const orvane_run *run);

/* The warnings given so far that count (those of --check's exit status). */
ORVANE_API uint64_t orvane_run_warning_count(const orvane_run *run);

/* Frees the run, finished or not; null is ignored. */
ORVANE_API void orvane_run_free(orvane_run *run);

/* Makes a table of the agency range export (RangeMessage.xml) of length bytes at bytes, read
 * with every check of orvane --ranges. On success *table is the new table (free it with
 * orvane_table_free) and the status ORVANE_OK; otherwise *table is null, and fault (fault_size
 * bytes, cut to fit and always ended by a NUL) holds the fault as orvane --ranges words it after
 * "?? ", with name (null: "-") in the place of the file's. No table in use changes either way. */
ORVANE_API orvane_status orvane_table_load(const char *bytes, size_t length, const char *name,
                                           orvane_table **table, char *fault, size_t fault_size);

/* The same for the export in the file at path, whose faults name it name (null: path), as
 * orvane --ranges=PATH reads it: a file that cannot be read is a fault like the others. */
ORVANE_API orvane_status orvane_table_read(const char *path, const char *name, orvane_table **table,
                                           char *fault, size_t fault_size);

/* The table of the built-in ranges, which the library owns; null only where memory ran out
 * while it was first made (a later call tries again). */
ORVANE_API const orvane_table *orvane_built_in_table(void);

/* The language or country area of the registration group in which table (null: the built-in
 * ranges) places isbn (its 10 or 13 ISBN characters, length bytes, hyphens allowed), as the table
 * names it ("English language"), copied into area (area_size bytes, cut to fit, always ended by
 * a NUL): "" where no range of the table places the number. ORVANE_MISUSE where an argument is
 * null or isbn is not 10 or 13 ISBN characters; ORVANE_OUT_OF_MEMORY where the built-in table
 * could not be made. The check digit is not looked at. */
ORVANE_API orvane_status orvane_isbn_area(const orvane_table *table, const char *isbn,
                                          size_t length, char *area, size_t area_size);

/* Frees a table loaded with orvane_table_load; null and the built-in table are ignored. */
ORVANE_API void orvane_table_free(orvane_table *table);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
