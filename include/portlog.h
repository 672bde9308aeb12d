/*
 * portlog: decoders, renderers and builders for the debug-port log streams of
 * RDA, UIS and EC618 devices.
 *
 * This header and portlog_legacy.h are the library's public headers. They
 * declare every exported function and the records that cross the boundary,
 * and they are the manual:
 * each function's block says what it reads, what it writes and how large every
 * caller-owned output area must be. The library is never told those sizes, so
 * the caller provides at least the capacity named here; within that capacity
 * the library never writes outside an output area, and it never reads outside
 * a frame, a packet, an argument block or a trace-table entry, whatever bytes
 * arrive on a port.
 *
 * Two ways to decode:
 *   - streams (portlog_*, this header): any number of them, on any threads,
 *     each with its own state, decoding whole runs of bytes into batches of
 *     records, diagnostics included, and printing nothing; with them the
 *     library's trace tables, catalogue reading, and the one schema, names,
 *     text lines and JSON objects of every record;
 *   - the exported decoders (py*, in portlog_legacy.h, which this header
 *     includes at its end): they keep their pending bytes in two
 *     process-wide buffers and share one trace-identifier table, so they serve
 *     one caller on one thread: calls are made one at a time, and calls of
 *     different stream decoders are not interleaved on one library state.
 *     Irregularities in a stream are reported as short lines on the process's
 *     standard output, besides the functions' results: the exact bytes quoted
 *     there, most ending in "\r\n", a few without a line end so that the
 *     next line continues them. A text-mode standard output on Windows turns
 *     each "\n" into "\r\n".
 * A reader of the stream API needs this header alone; portlog_legacy.h needs
 * the records and sizes declared here.
 *
 * Every multi-byte value in every protocol is little-endian, except the
 * 16-bit length of a host packet, which is big-endian.
 */
#ifndef PORTLOG_H
#define PORTLOG_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(PORTLOG_BUILD)
#define PORTLOG_API __declspec(dllexport)
#else
#define PORTLOG_API __declspec(dllimport)
#endif
#else
#define PORTLOG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Records that cross the boundary                                          */
/* ------------------------------------------------------------------------ */

/* Source of a log entry (common log, host and diag): four 7-bit characters
 * taken from bits 0-6, 7-13, 14-20 and 21-27 of the entry's source word, a
 * '/', and the level letter. Not terminated by a NUL. */
typedef struct SourceTag {
  uint8_t name[4];
  uint8_t slash; /* always '/' */
  uint8_t level; /* 'N' 'E' 'W' 'I' 'D' 'V'; always 'D' for the common log */
} SourceTag;

/* Source of a SoC log line. Characters after the first zero character are
 * zero; when all eight are nonzero there is no zero byte among them, so use
 * `length`. */
typedef struct SocSourceTag {
  uint8_t name[8];
  uint8_t length; /* characters before the first zero character, plus one (1 to 9) */
  uint8_t value;  /* the byte at header offset 8 */
} SocSourceTag;

/* What the host and diag decoders write instead of text for a raw record
 * (trace identifier 0x10005236): this 16-byte head, then `length` payload
 * bytes. The decoders' result is length + 16. Fields are little-endian and
 * unaligned in the output area; read them with memcpy. */
typedef struct StampedRecord {
  uint32_t seconds;      /* UTC seconds since 1970-01-01 00:00:00 */
  uint32_t microseconds; /* within that second, below 1,000,000 */
  uint32_t length;       /* payload length n */
  uint32_t length2;      /* n again */
  /* n payload bytes follow */
} StampedRecord;

#define PORTLOG_SOURCE_TAG_SIZE 6u
#define PORTLOG_SOC_SOURCE_TAG_SIZE 10u
#define PORTLOG_STAMPED_RECORD_HEAD_SIZE 16u
#define PORTLOG_RAW_RECORD_ID 0x10005236u

/* The most that one formatter call writes, and so the most text that one
 * decoder call writes: rendering stops appending there. Every legitimate log
 * entry fits; a hexadecimal dump of a whole 32,766-byte frame takes about
 * 98,000 characters. Every decoder's output area needs at least this. */
#define PORTLOG_TEXT_CAPACITY 262144u

/* The longest frame on the wire, both flags included, of the three
 * flag-delimited protocols (common log, SoC log, diag); an unescaped frame
 * is at most two bytes shorter. A longer frame is dropped with
 * "msg too long, %u\r\n". */
#define PORTLOG_MAX_WIRE_FRAME 32768u
#define PORTLOG_MAX_FRAME 32766u


/* The most text bytes one trace-table entry keeps. */
#define PORTLOG_TRACE_TEXT_SIZE 1024u

/* ======================================================================== */
/* Streams                                                                  */
/* ======================================================================== */

/* The exported decoders (portlog_legacy.h) keep one process-wide state and
 * print their diagnostic lines. The functions here, all named portlog_*,
 * decode the same four protocols with the same results on objects of their
 * own:
 *   - a trace table (portlog_table) is built once from entries in any order
 *     and then shared, read-only, by any number of streams on any threads;
 *   - a stream (portlog_stream) holds everything one port's decoding carries
 *     from one call to the next: its pending bytes, its frame buffer, its
 *     table, and its byte ledger;
 *   - one decode call takes a run of received bytes, runs the call-again
 *     loop of the protocol's decoder inside the library, and appends every
 *     entry to a caller-provided batch area in the packed record layout
 *     below;
 *   - every line the decoder above would print becomes a diagnostic record
 *     in the batch, with a code, its values, the bytes it dropped and its
 *     text, exactly as printed there. Nothing here writes to standard output
 *     or standard error.
 *
 * Equivalence. Fed the same chunks, a stream hands over the same entries, in
 * the same order and field for field, and the same diagnostic texts, as the
 * protocol's exported decoder driven with each chunk and then called again
 * with a count of 0 while it decodes anything (the host decoder: until its
 * need-more flag is set; the SoC decoder also on a 0 that consumed a frame).
 * One record stands for each such call that did not end in "nothing
 * decoded", and the diagnostics of a call come before its record.
 *
 * Cuts. However the same bytes are cut into runs (one byte at a time, runs of
 * any length, the whole input at once, as long as the last run carries
 * PORTLOG_DECODE_END), a stream hands over the same entries and rejects and
 * the same diagnostics of the loss and reject classes, field for field, with
 * the same offsets and byte counts, and its ledger ends the same (but for
 * its count of diagnostic records). Only the diagnostics of the waiting
 * class differ: their lines, values and number say how the bytes arrived.
 * Two fields say it too: a raw record's time stamp, and the result of a host
 * entry whose text is empty (the bytes still pending).
 *
 * Threads. Distinct streams may be used concurrently on distinct threads; one
 * stream is used by one thread at a time. Tables are never changed after
 * they are built: any number of streams and threads may use one at once.
 *
 * Results. Functions that can fail return PORTLOG_OK (0) or one of these,
 * and leave their outputs and the objects as they were: */
#define PORTLOG_OK 0
#define PORTLOG_ERROR_ARGUMENT (-1)     /* a null pointer, an unknown protocol or flag */
#define PORTLOG_ERROR_MEMORY (-2)       /* storage could not be obtained */
#define PORTLOG_ERROR_DUPLICATE_ID (-3) /* table: two different texts for one identifier */
#define PORTLOG_ERROR_TEXT_TOO_LONG (-4) /* table: a text over PORTLOG_TRACE_TEXT_SIZE bytes */
#define PORTLOG_ERROR_SPACE (-5)     /* an output area too small; the call says how large */
#define PORTLOG_ERROR_CATALOGUE (-6) /* a catalogue that cannot be read; the call says why */

#define PORTLOG_PROTOCOL_COMMON 1u
#define PORTLOG_PROTOCOL_SOC 2u
#define PORTLOG_PROTOCOL_HOST 3u
#define PORTLOG_PROTOCOL_DIAG 4u

/* ------------------------------------------------------------------------ */
/* Trace tables                                                             */
/* ------------------------------------------------------------------------ */

typedef struct portlog_table portlog_table;

/* One entry for portlog_table_create: an identifier and `length` bytes of
 * its format text. The text is used up to its first NUL, or all `length`
 * bytes when it has none; a terminating NUL is not required. */
typedef struct portlog_trace_entry {
  uint32_t id;
  uint32_t length;
  const char* text;
} portlog_trace_entry;

/* Builds a table from `count` entries in any order (null when count is 0)
 * and stores it in *table. The texts are copied: the entries may be released
 * as soon as the call returns. An identifier given twice with the same text
 * (up to its NUL) is kept once. On failure *table is left alone and, for
 * PORTLOG_ERROR_DUPLICATE_ID and PORTLOG_ERROR_TEXT_TOO_LONG, *failed_id
 * (when not null) names the identifier at fault; with several faults, the
 * lowest identifier, compared unsigned.
 * Lifetime: the table holds a reference for its creator, which
 * portlog_table_release gives back, and one for every stream opened with it,
 * which the stream gives back when it is closed. It is freed with the last
 * reference, so the creator may release it as soon as its streams are open.
 * A table is never changed after it is built, and these references are
 * counted atomically: any thread may open streams on it or release it. */
PORTLOG_API int32_t portlog_table_create(const portlog_trace_entry* entries, uint32_t count,
                                         portlog_table** table, uint32_t* failed_id);

/* Gives back the creator's reference (see above). A null table is ignored. */
PORTLOG_API void portlog_table_release(portlog_table* table);

/* The number of distinct identifiers in the table; 0 for a null table. */
PORTLOG_API uint32_t portlog_table_count(const portlog_table* table);

/* Looks an identifier up: 1 and its text (not NUL-terminated; valid while
 * the table lives) in *text and *length, or 0 when the table lacks it. */
PORTLOG_API int32_t portlog_table_find(const portlog_table* table, uint32_t id, const char** text,
                                       uint32_t* length);

/* ------------------------------------------------------------------------ */
/* Batch records                                                            */
/* ------------------------------------------------------------------------ */

/* A batch area holds records one after the other from its start. Each record
 * is a 64-byte head (portlog_entry), then `length` payload bytes, then 0 to 7
 * zero bytes up to `size`, a multiple of 8; so in an 8-aligned area every
 * head is 8-aligned. All fields are little-endian, at the offsets given in
 * brackets, without padding beyond what is shown; bytes of the head that a
 * record does not use are 0. Python reads a head with
 * struct.Struct("<IHHiIQIHH32s") and the 32 value bytes by the layout of
 * the record's protocol (or the diagnostic layout).
 *
 * Payload: what the exported decoder writes to its output area for the
 * entry, byte for byte (for the common log's misaligned frames: its raw
 * area): a rendered text without NUL, a data frame's payload, an event's
 * bytes, the date-and-time line without its NUL, or the whole StampedRecord
 * of a raw record. Nothing when the export writes nothing there (an empty
 * text, most rejects). A diagnostic's payload is its text.
 *
 * `written` has bit k set when the exported decoder writes its parameter k
 * for the entry (bit 3: its output area); a field whose bit is clear is 0.
 * The host decoder writes its parameters 7 to 13 on every call. */

/* Record kinds. */
#define PORTLOG_ENTRY_LOG 1u        /* a log entry: text, or nothing when it rendered empty */
#define PORTLOG_ENTRY_DATA 2u       /* SoC data frame: its payload */
#define PORTLOG_ENTRY_EVENT 3u      /* host event 0xFD, 0xFE or 0xFF */
#define PORTLOG_ENTRY_TIME 4u       /* host time packet: the date-and-time line */
#define PORTLOG_ENTRY_RAW 5u        /* host or diag raw record: the StampedRecord */
#define PORTLOG_ENTRY_OTHER 6u      /* diag frame that is not a diag log frame */
#define PORTLOG_ENTRY_REJECT 7u     /* a rejected frame or packet; `result` is the code */
#define PORTLOG_ENTRY_DIAGNOSTIC 8u /* an irregularity: `code`, values, dropped bytes, text */
#define PORTLOG_ENTRY_LINK 9u       /* what happened to the port (PORTLOG_LINK_* in `code`, a
                                     * detail as the payload): made by a caller that reads the
                                     * port, to be rendered with its entries; never by a stream */
#define PORTLOG_ENTRY_KINDS 10u     /* kinds are below this */

/* Link events, the `code` of a link record. */
#define PORTLOG_LINK_CONNECTED 1u    /* the port was opened */
#define PORTLOG_LINK_DISCONNECTED 2u /* it was lost; the detail says why */
#define PORTLOG_LINK_RECONNECTED 3u  /* it was opened again */
#define PORTLOG_LINK_TRUNCATED 4u    /* a followed file shrank: it is read again from its start */
#define PORTLOG_LINK_ROTATED 5u      /* a followed path names a new file */
#define PORTLOG_LINK_ENDED 6u        /* the input ended */
#define PORTLOG_LINK_EVENTS 7u       /* events are below this */

/* Common log [32]: the parameters 4 and 5 of pyCommonlogAnalyze. */
typedef struct portlog_common_values {
  uint8_t lead[8]; /* [32] parameter 4 */
  SourceTag tag;   /* [40] parameter 5 */
} portlog_common_values;

/* SoC log [32]: parameters 4 to 10 of pySoclogAnalyze. */
typedef struct portlog_soc_values {
  uint64_t value0;     /* [32] parameter 4 */
  uint32_t frame_kind; /* [40] parameter 9 */
  uint32_t value8;     /* [44] parameter 10 */
  uint16_t value20;    /* [48] parameter 5 */
  uint8_t value23;     /* [50] parameter 7 */
  uint8_t value22;     /* [51] parameter 8 */
  SocSourceTag tag;    /* [52] parameter 6 */
} portlog_soc_values;

/* Host [32]: parameters 4 to 14 of pyAnalyzeHost, and the flow id of an
 * event (0xFD, 0xFE or 0xFF; 0 for every other record), which the export
 * does not hand on. */
typedef struct portlog_host_values {
  uint32_t value6;   /* [32] parameter 4 */
  uint32_t value4;   /* [36] parameter 5 */
  uint32_t trace_id; /* [40] parameter 7 */
  uint32_t ff_value; /* [44] parameter 14 */
  uint16_t count;    /* [48] parameter 13 */
  uint8_t fd_byte;   /* [50] parameter 11 */
  uint8_t fe_byte;   /* [51] parameter 12 */
  uint8_t time_flag; /* [52] parameter 9 */
  uint8_t ff_flag;   /* [53] parameter 10 */
  uint8_t flow;      /* [54] */
  uint8_t unused;    /* [55] */
  SourceTag tag;     /* [56] parameter 6 */
} portlog_host_values;

/* Diag [32]: parameters 4 to 8 of pyAnalyzeDiag. */
typedef struct portlog_diag_values {
  uint32_t word12;   /* [32] parameter 4 */
  uint32_t word0;    /* [36] parameter 5 */
  uint32_t trace_id; /* [40] parameter 7 */
  uint32_t not_diag; /* [44] parameter 8 */
  SourceTag tag;     /* [48] parameter 6 */
} portlog_diag_values;

/* Diagnostic [32]. */
typedef struct portlog_diagnostic_values {
  uint16_t reason;        /* [32] PORTLOG_DROP_* of the dropped bytes; 0 when none were */
  uint16_t diag_class;    /* [34] PORTLOG_CLASS_* of its code */
  uint32_t value_count;   /* [36] how many of the values the line shows */
  uint32_t values[3];     /* [40] the line's values in order; one that does not fit 32 bits
                           * (a byte count past 4 GiB) holds 0xFFFFFFFF, or 0x7FFFFFFF when
                           * shown with %d, while the text shows it whole */
  uint32_t signed_values; /* [52] bit i: values[i] is shown with %d, as 32-bit two's complement */
  uint64_t dropped;       /* [56] the bytes it dropped (the head's wire_length holds them too,
                           * up to 0xFFFFFFFF) */
} portlog_diagnostic_values;

typedef struct portlog_entry {
  uint32_t size;        /* [0] bytes of the record: 64 + length, rounded up to a multiple of 8 */
  uint16_t kind;        /* [4] PORTLOG_ENTRY_* */
  uint16_t written;     /* [6] bit k: the export writes its parameter k (see above) */
  int32_t result;       /* [8] what the exported decoder returns; 0 for a diagnostic */
  uint32_t length;      /* [12] payload bytes after the head */
  uint64_t offset;      /* [16] stream offset of the frame's or packet's first byte (its start
                         * flag or start byte); a diagnostic: of the first byte it dropped, or
                         * of the first byte pending when it dropped none */
  uint32_t wire_length; /* [24] the frame's or packet's bytes on the wire, both flags or the
                         * whole packet included (a host reject: its 4-byte head); a
                         * diagnostic: the bytes it dropped */
  uint16_t protocol;    /* [28] PORTLOG_PROTOCOL_* */
  uint16_t code;        /* [30] a diagnostic: PORTLOG_DIAG_*; otherwise 0 */
  union {
    portlog_common_values common;
    portlog_soc_values soc;
    portlog_host_values host;
    portlog_diag_values diag;
    portlog_diagnostic_values diagnostic;
    uint8_t bytes[32];
  } v; /* [32] */
} portlog_entry;

#define PORTLOG_ENTRY_HEAD_SIZE 64u
/* The largest record: a head and the longest text. A batch area of this size
 * always takes at least one record. */
#define PORTLOG_BATCH_MIN_SIZE (PORTLOG_ENTRY_HEAD_SIZE + PORTLOG_TEXT_CAPACITY)

/* Diagnostic codes, with the lines the exported decoders print for them and
 * the values they show. Lines that several protocols print alike share a
 * code. */
#define PORTLOG_DIAG_NO_HEAD 1u     /* no flag (host: no 0xAD) among the bytes held: they are let
                                     * go, and dropped as junk once a start arrives, however they
                                     * came. "no head, rest %d\r\n" (common, diag), "no head,
                                     * total %d\r\n" (SoC): bytes let go; "no rda host data
                                     * head\r\n" */
#define PORTLOG_DIAG_LOST_END 2u    /* no longer reported: a flag ends the frame before it and
                                     * opens the next (was "msg no finish %u,%02x\r\n", "msg no
                                     * end flag total %u, last %02x\r\n") */
#define PORTLOG_DIAG_WAITING 3u     /* no end flag yet; the bytes wait. "rest %dbyte\r\n"
                                     * (common), "rest %dbyte, wait next packet\r\n" (SoC),
                                     * "rest %dbyte" (diag, no line end): bytes held */
#define PORTLOG_DIAG_TWO_FLAGS 4u   /* two adjacent flags: the first is dropped. "2 flag\r\n" */
#define PORTLOG_DIAG_TOO_LONG 5u    /* a frame over PORTLOG_MAX_WIRE_FRAME bytes on the wire is
                                     * dropped. "msg too long, %u\r\n": its length */
#define PORTLOG_DIAG_RX_REST 6u     /* after a rejected frame. "error! rx rest %d" (common, no
                                     * line end), "error! rx rest %d\r\n" (SoC): bytes still held */
#define PORTLOG_DIAG_TOO_SHORT 7u   /* SoC: "msg too short, %u\r\n": unescaped length */
#define PORTLOG_DIAG_CRC 8u         /* SoC: "msg crc check failed, %x, %x\r\n": computed, received */
#define PORTLOG_DIAG_ARGS_ALIGN 9u  /* an inline text without a placed argument block:
                                     * "common log data pos align 4byte %d\r\n" (SoC), "diag data
                                     * pos align 4byte %d\r\n" (diag): the argument offset */
#define PORTLOG_DIAG_LENGTH_FIELD 10u /* diag: "diag data len %u %u\r\n": field, length */
#define PORTLOG_DIAG_NOT_DIAG 11u   /* diag: "diag data id %02x %04x\r\n": byte 6, word 8 */
#define PORTLOG_DIAG_LEVEL 12u      /* level 6 or 7: "rda host data debug level error %d\r\n"
                                     * (host), "diag data debug level error %d\r\n" (diag) */
#define PORTLOG_DIAG_TRACE_ID 13u   /* "diag data traceId %08x\r\n" (host, diag): identifier */
#define PORTLOG_DIAG_HOST_SHORT 14u /* host: "rda host data len %d\r\n": fewer than 4 bytes
                                     * pending, their number minus 4 */
#define PORTLOG_DIAG_HOST_LENGTH 15u  /* host: "rda host data len error %d,retry\r\n": L */
#define PORTLOG_DIAG_HOST_PARTIAL 16u /* host: "rda host data len %d,%d\r\n": L, pending - 4 */
#define PORTLOG_DIAG_EVENT_CHECK 17u  /* host: "rda host data event check error %x,%x\r\n" */
#define PORTLOG_DIAG_EVENT_LENGTH 18u /* host: "rda host data event len error %d\r\n": L */
#define PORTLOG_DIAG_EVENT_HEAD 19u   /* host: "rda host data event head error %x\r\n" */
#define PORTLOG_DIAG_HOST_ALIGN 20u   /* host: "rda host data len must align 4byte %d,retry\r\n" */
#define PORTLOG_DIAG_CHECK_PASS 21u   /* host: "rda host data flowid %02x check pass\r\n": its
                                       * 4-byte head is consumed */
#define PORTLOG_DIAG_FLOW_ID 22u      /* host: "rda host data flowid %02x\r\n": flow id */
#define PORTLOG_DIAG_TRUNCATED 23u    /* the input ended with bytes pending: they are dropped.
                                       * "end of input: %u bytes of an unfinished frame\r\n" (no
                                       * exported decoder prints this) */

/* What a diagnostic tells, the class of its code:
 *   waiting  bytes wait for more: WAITING, RX_REST, HOST_SHORT, HOST_PARTIAL,
 *            NO_HEAD. Their lines, and their values, depend on how the bytes
 *            arrived.
 *   loss     bytes dropped: LOST_END, TWO_FLAGS, TOO_LONG, CHECK_PASS,
 *            TRUNCATED.
 *   reject   a frame or packet rejected, or not a log frame: every other code. */
#define PORTLOG_CLASS_WAITING 1u
#define PORTLOG_CLASS_LOSS 2u
#define PORTLOG_CLASS_REJECT 3u
#define PORTLOG_CLASSES 4u /* classes are below this */

/* Why bytes were dropped: the reason of a diagnostic, and the ledger's rows. */
#define PORTLOG_DROP_JUNK 1u       /* bytes in front of a start flag or start byte, in one piece
                                    * however they came; at the end of input, also those after
                                    * which none came (no line) */
#define PORTLOG_DROP_NO_HEAD 2u    /* no longer used: such bytes are junk */
#define PORTLOG_DROP_LOST_END 3u   /* no longer used: see PORTLOG_DIAG_LOST_END */
#define PORTLOG_DROP_FLAG 4u       /* the first of two adjacent flags */
#define PORTLOG_DROP_TOO_LONG 5u   /* a frame over the length limit */
#define PORTLOG_DROP_CHECK_PASS 6u /* the heads of host check-pass packets */
#define PORTLOG_DROP_RESET 7u      /* bytes pending at portlog_stream_reset */
#define PORTLOG_DROP_TRUNCATED 8u  /* bytes pending when the input ended (PORTLOG_DECODE_END) */
#define PORTLOG_DROP_REASONS 9u    /* reasons are below this */

/* ------------------------------------------------------------------------ */
/* The byte ledger                                                          */
/* ------------------------------------------------------------------------ */

/* Where every byte fed to a stream went, as far as records have been handed
 * over. After every call:
 *   fed = decoded + rejected + dropped + pending
 * with decoded the sum of decoded_bytes, rejected the sum of reject_bytes,
 * dropped the sum of drop_bytes. A flag that closes one frame and opens the
 * next is counted once, for the frame it closes; the wire lengths of the two
 * records both include it. Bytes of records decoded but not yet handed over
 * (the batch area was full) count as pending. (A stream resumed from a
 * state starts with that state's bytes pending: see portlog_stream_resume.)
 * Reject classes: the negated result (1 to 15), except for the common log's
 * misaligned frames (result minus their length), which are class 0. */
#define PORTLOG_REJECT_CLASSES 16u

typedef struct portlog_ledger {
  uint64_t fed;      /* bytes handed to the stream */
  uint64_t decoded;  /* bytes of the frames and packets of entries */
  uint64_t rejected; /* bytes of rejected frames and packet heads */
  uint64_t dropped;  /* bytes dropped */
  uint64_t pending;  /* bytes held for the next call */
  uint64_t records[PORTLOG_ENTRY_KINDS];       /* records handed over, by kind */
  uint64_t decoded_bytes[PORTLOG_ENTRY_KINDS]; /* their wire bytes, by kind */
  uint64_t rejects[PORTLOG_REJECT_CLASSES];    /* rejects, by class */
  uint64_t reject_bytes[PORTLOG_REJECT_CLASSES];
  uint64_t drops[PORTLOG_DROP_REASONS]; /* drops, by reason */
  uint64_t drop_bytes[PORTLOG_DROP_REASONS];
  uint64_t diagnostics[PORTLOG_CLASSES]; /* diagnostics handed over, by class (0: none) */
} portlog_ledger;

/* ------------------------------------------------------------------------ */
/* Streams                                                                  */
/* ------------------------------------------------------------------------ */

typedef struct portlog_stream portlog_stream;

/* Opens a stream for PORTLOG_PROTOCOL_COMMON, _SOC, _HOST or _DIAG and stores
 * it in *stream. `table` may be null: then every trace identifier is
 * unknown, as with an absent table. The stream takes a reference to it. */
PORTLOG_API int32_t portlog_stream_open(uint32_t protocol, const portlog_table* table,
                                        portlog_stream** stream);

/* Discards the bytes pending and any record not yet handed over (the ledger
 * counts them as dropped, PORTLOG_DROP_RESET), as when the port restarts.
 * The ledger and stream offsets go on counting. A null stream is ignored. */
PORTLOG_API void portlog_stream_reset(portlog_stream* stream);

/* Releases the stream and its reference to its table. A null stream is
 * ignored. */
PORTLOG_API void portlog_stream_close(portlog_stream* stream);

/* What one portlog_stream_decode call did. */
typedef struct portlog_decode_result {
  uint32_t taken;   /* input bytes taken: all `count`, or 0 when the area filled up with the
                     * records of earlier input first */
  uint32_t written; /* bytes of records written to the batch area */
  uint32_t records; /* records written */
  uint32_t more;    /* 1: the area is full; call again, with the input not taken, for the rest.
                     * 0: everything that can be decoded so far has been handed over */
  uint32_t needed;  /* with more set and no record written: the size of the next record, which
                     * does not fit the area; otherwise 0 */
} portlog_decode_result;

/* Flags of portlog_stream_decode. */
#define PORTLOG_DECODE_END 1u /* the input ends after these bytes: a flag that closed the last
                               * frame is settled as its end flag, bytes in front of a start
                               * are junk, and the bytes still pending from the start on are
                               * dropped with a PORTLOG_DIAG_TRUNCATED record */

/* Decodes a run of received bytes.
 *   stream  from portlog_stream_open
 *   data    the bytes received; not read when count is 0
 *   count   their number; 0 decodes from what is pending, like a chunk of
 *           0 bytes handed to the exported decoder
 *   flags   0 or PORTLOG_DECODE_END
 *   batch   the batch area; records are appended from its start, and its
 *           bytes after them may be overwritten (work in progress)
 *   size    its size in bytes; PORTLOG_BATCH_MIN_SIZE always takes a record
 *   result  receives what the call did
 * The bytes are decoded as one chunk (see Equivalence). When the area fills
 * up, the call stops between two records with `more` set; nothing is lost or
 * split, whatever the area's size: the next call hands over the rest first,
 * and takes new input only once the records of the earlier input are all
 * handed over. A record that does not fit an empty area is kept, and
 * `needed` says how large an area it takes. So a caller loops:
 *   do { decode(rest); rest += result.taken; read the records; }
 *   while (result.more || rest is not empty);
 * Returns PORTLOG_OK, PORTLOG_ERROR_ARGUMENT (a null stream or result, a null
 * batch with a nonzero size, an unknown flag) or PORTLOG_ERROR_MEMORY (the
 * bytes could not be buffered: none was taken, and the call may be repeated);
 * on an error *result is all 0. */
PORTLOG_API int32_t portlog_stream_decode(portlog_stream* stream, const uint8_t* data,
                                          uint32_t count, uint32_t flags, void* batch,
                                          uint32_t size, portlog_decode_result* result);

/* Copies the stream's ledger to *ledger: PORTLOG_OK, or PORTLOG_ERROR_ARGUMENT
 * for a null pointer. */
PORTLOG_API int32_t portlog_stream_ledger(const portlog_stream* stream, portlog_ledger* ledger);

/* ------------------------------------------------------------------------ */
/* A stream's state: one input decoded in pieces                            */
/* ------------------------------------------------------------------------ */

/* Between two decode calls, once every record is handed over (`more` 0), all
 * that a stream's decoding of further bytes depends on is its state: the
 * bytes it holds (an unfinished frame or packet), whether the first of them
 * is the end flag of the last frame and was counted with it, the bytes it let
 * go (junk in front of a start, the middle of a frame too long to be one),
 * and the stream offset of the first byte it holds or let go. A state is
 * written as at most PORTLOG_STATE_SIZE bytes, the same on every platform;
 * two streams of one protocol and table whose states are the same bytes
 * decode whatever follows into the same records, field for field, offsets
 * included, and the same counts in their ledgers. (States that differ may
 * still decode some bytes alike.)
 *
 * So a long input can be decoded in pieces, on several threads or machines,
 * into exactly what one stream makes of it whole:
 *   1. Cut it at offsets b1 < b2 < ...: where that one stream's runs of bytes
 *      end, and each piece cut into the same runs, when the waiting class's
 *      diagnostics are to come out the same too.
 *   2. Piece 0 decodes on a stream opened as usual. Piece k guesses the state
 *      at b_k: a stream opened with portlog_stream_open_at some bytes before
 *      b_k (64 KiB find the frames or packets again) is fed those bytes, and
 *      its state is the guess. Piece k decodes on a stream resumed from it.
 *   3. Once piece k-1 is decoded, with its own guess confirmed, its state is
 *      compared with piece k's guess. Equal: piece k's records are the whole
 *      stream's. Otherwise piece k is decoded again, on a stream resumed
 *      from piece k-1's state. Correctness never rests on a guess.
 *   4. The ledgers of the pieces, added field by field, are the whole
 *      stream's, but for `pending`, which is the last piece's.
 * The first piece that ends with PORTLOG_DECODE_END is the input's last. */
#define PORTLOG_STATE_SIZE (40u + PORTLOG_MAX_WIRE_FRAME)

/* Opens a stream as portlog_stream_open does, whose first byte stands at
 * stream offset `offset`: records count their offsets from there, and the
 * ledger counts what the stream is fed. */
PORTLOG_API int32_t portlog_stream_open_at(uint32_t protocol, const portlog_table* table,
                                           uint64_t offset, portlog_stream** stream);

/* Writes the stream's state to `state` (`size` bytes) and its length to
 * *length. PORTLOG_OK; PORTLOG_ERROR_SPACE when `size` is too small (*length
 * then says how large an area it takes); PORTLOG_ERROR_ARGUMENT for a null
 * stream or length, a null state with a nonzero size, or a stream with
 * records still to hand over (a decode call that returned `more` 1). */
PORTLOG_API int32_t portlog_stream_state(const portlog_stream* stream, uint8_t* state,
                                         uint32_t size, uint32_t* length);

/* Opens a stream in a state that portlog_stream_state wrote (`length` bytes,
 * read within them only), of the protocol the state names, with `table` as
 * its table: it decodes what follows as the stream that the state was taken
 * from would. Its ledger counts from the state on, with the bytes the state
 * held (those of its ledger's `pending`) pending from the start:
 *   fed + pending at the start = decoded + rejected + dropped + pending.
 * PORTLOG_OK; PORTLOG_ERROR_ARGUMENT for a null pointer or bytes that are not
 * a state a stream can be in; PORTLOG_ERROR_MEMORY. */
PORTLOG_API int32_t portlog_stream_resume(const portlog_table* table, const uint8_t* state,
                                          uint32_t length, portlog_stream** stream);

/* ------------------------------------------------------------------------ */
/* Names                                                                    */
/* ------------------------------------------------------------------------ */

/* Every code of this header has one name, the one the tool prints and that
 * JSON objects carry. What portlog_name names: */
#define PORTLOG_NAME_PROTOCOL 1u   /* PORTLOG_PROTOCOL_*: "common", "soc", "host", "diag" */
#define PORTLOG_NAME_KIND 2u       /* PORTLOG_ENTRY_*: "log", "data", "event", "time", "raw",
                                    * "other", "reject", "diagnostic", "link" */
#define PORTLOG_NAME_DROP 3u       /* PORTLOG_DROP_*: "junk", "no-head", "lost-end", "flag",
                                    * "too-long", "check-pass", "reset", "truncated" */
#define PORTLOG_NAME_REJECT 4u     /* reject classes: "misaligned" for 0, "-1" to "-15" */
#define PORTLOG_NAME_DIAGNOSTIC 5u /* PORTLOG_DIAG_*: the macro's name after PORTLOG_DIAG_ in
                                    * lower case, '-' for '_': "no-head", "lost-end",
                                    * "waiting", "two-flags", ..., "truncated" */
#define PORTLOG_NAME_CLASS 6u      /* PORTLOG_CLASS_*: "waiting", "loss", "reject" */
#define PORTLOG_NAME_RESULT 7u     /* PORTLOG_OK and PORTLOG_ERROR_*: "ok", "argument",
                                    * "memory", "duplicate-id", "text-too-long", "space",
                                    * "catalogue" */
#define PORTLOG_NAME_LINK 8u       /* PORTLOG_LINK_*: "connected", "disconnected", "reconnected",
                                    * "truncated", "rotated", "ended" */

/* The name of `code` among the codes `what` names: a NUL-terminated string
 * that lives as long as the library, or null for a code without a name. */
PORTLOG_API const char* portlog_name(uint32_t what, int32_t code);

/* The class of a diagnostic code: 0 for a code that is not one. */
PORTLOG_API uint32_t portlog_diagnostic_class(uint32_t code);

/* ------------------------------------------------------------------------ */
/* Entries: their fields, their text line and their JSON object             */
/* ------------------------------------------------------------------------ */

/* A record (a head and its payload, as in a batch area) has, for its
 * protocol and kind, a fixed list of fields: the members of its JSON object,
 * in order, each with one name, one type and one text form. The list is the
 * same for every record of that protocol and kind; a field whose value a
 * record lacks is JSON null (present 0 below).
 *
 * Every record: "kind" (its name), "offset", then
 *   - entries and rejects: "wireLength", "result", then the fields below;
 *   - diagnostics: "code", "class" (its class's name), "reason" (the drop
 *     reason's name, null when none were dropped), "dropped" (the bytes it
 *     dropped), "values" (the line's values, negative where its %d shows them
 *     so), "text" (its exact text);
 *   - links: "event" (its name), "detail" (text, maybe empty).
 * A rendering with an input name puts "input" after "kind", and one with a
 * clock "received" after that (see portlog_render_options); neither is a
 * field of the record.
 *
 *  kind, protocol    fields after "result"
 *  log, common       lead (8 bytes, hex), tag (the SourceTag's 6 bytes), text
 *  log, soc          value0, value20, tag (the name: `length` - 1 of its
 *                    characters), tagLength, tagValue, value23, value22,
 *                    frameKind (parameter 9, 0), text
 *  data, soc         value0, value20, value23, value22, frameKind, value8,
 *                    data (the payload, hex)
 *  log, host         value6, value4, tag, traceId, text
 *  log, diag         word12, word0, tag, traceId, text
 *  raw, host|diag    the fields of log without text, then seconds,
 *                    microseconds, length (of the StampedRecord), data (the
 *                    payload bytes the record holds, hex)
 *  time, host        text (the date-and-time line)
 *  event, host       flow (253, 254 or 255), fdByte, feByte, count, ffFlag,
 *                    ffValue (null unless flow 255), data (hex; null when
 *                    the decoder copied no bytes)
 *  other, host       (none)
 *  other, diag       notDiag (1)
 *  reject            common: raw (a misaligned frame, hex; else null);
 *                    other protocols: none
 *
 * Text lines (one per record, ending in "\n"; texts escaped onto one line:
 * CR LF TAB and backslash as \r \n \t \\, other control bytes as \xHH, and
 * with PORTLOG_RENDER_TERMINAL bytes 0x80-0xFF as \xHH too; bytes as
 * lower-case hex pairs; header values in decimal unless said):
 *  log, common       TAG LEAD TEXT (LEAD: 16 hex digits, the lead read as a
 *                    64-bit little-endian number)
 *  log, soc          NAME:VALUE VALUE0 VALUE20 VALUE23 VALUE22 TEXT (VALUE:
 *                    the tag's value, 2 hex digits; VALUE0 16 hex digits)
 *  data, soc         data FRAMEKIND 0xVALUE8 VALUE0 VALUE20 VALUE23 VALUE22 DATA
 *                    (VALUE8 8 hex digits)
 *  log, host         TAG VALUE4 VALUE6 TRACEID TEXT (TRACEID "-" for 0, else
 *                    0x and 8 hex digits)
 *  log, diag         TAG WORD0 WORD12 TRACEID TEXT (WORDs 8 hex digits)
 *  raw, host|diag    the log line without TEXT, then
 *                    raw SECONDS.MICROSECONDS LENGTH DATA (6 digits after the point)
 *  time, host        TEXT
 *  event, host       event fd|fe BYTE count=N DATA (BYTE 2 hex digits; when
 *                    the count is not 0 but no bytes were copied, "(no
 *                    bytes)" for DATA), event ff value=0xV (8 hex digits)
 *  other, host       other RESULT
 *  other, diag       other (not a diag log frame)
 *  reject            reject RESULT; common log, a misaligned frame: reject
 *                    RESULT raw DATA
 *  diagnostic        offset OFFSET: TEXT (TEXT without its line end)
 *  link              link EVENT: DETAIL
 * A TEXT or DATA that is empty is left out with the blank before it. A line
 * starts with the receive time and a blank when a clock is given, then
 * "[INPUT] " when an input name is. */

/* Field types: how a field's value stands in JSON. */
#define PORTLOG_TYPE_UNSIGNED 1u /* a number: `number` below */
#define PORTLOG_TYPE_SIGNED 2u   /* a number: `number` as a two's complement 64-bit value */
#define PORTLOG_TYPE_NAME 3u     /* a string: the name of `number` (see `names` below) */
#define PORTLOG_TYPE_TEXT 4u     /* a string of `length` bytes, each the code point of the
                                  * same number (\u0080 to \u00ff above 0x7F) */
#define PORTLOG_TYPE_HEX 5u      /* a string: `length` bytes as lower-case hex pairs */
#define PORTLOG_TYPE_LIST 6u     /* an array of `length` numbers, in `list` */

/* Field flags. */
#define PORTLOG_FIELD_NULLABLE 1u /* JSON null in some records */

/* Text forms: how a field stands on the text line. */
#define PORTLOG_TEXT_HIDDEN 0u   /* not on the text line */
#define PORTLOG_TEXT_DECIMAL 1u
#define PORTLOG_TEXT_HEX2 2u     /* hex digits, at least 2 */
#define PORTLOG_TEXT_HEX8 3u     /* at least 8 */
#define PORTLOG_TEXT_HEX16 4u    /* at least 16; a HEX field: its bytes as one little-endian number */
#define PORTLOG_TEXT_ESCAPED 5u  /* bytes escaped onto one line */
#define PORTLOG_TEXT_BYTES 6u    /* bytes as hex pairs */
#define PORTLOG_TEXT_TRACE_ID 7u /* "-" for 0, else "0x" and 8 hex digits */
#define PORTLOG_TEXT_DECIMAL6 8u /* decimal, at least 6 digits */
#define PORTLOG_TEXT_NAME 9u     /* a code by its name */

typedef struct portlog_field {
  const char* name;     /* its JSON key */
  uint16_t type;        /* PORTLOG_TYPE_* */
  uint16_t flags;       /* PORTLOG_FIELD_* */
  uint16_t text_form;   /* PORTLOG_TEXT_* */
  uint16_t names;       /* PORTLOG_TYPE_NAME: the PORTLOG_NAME_* of its names; else 0 */
  uint16_t head_offset; /* a value that stands in the head as it is: its offset there, */
  uint16_t head_width;  /* and its width in bytes; both 0 for other fields */
  uint32_t reserved;    /* 0 */
} portlog_field;

/* The fields of records of `protocol` and `kind` (a diagnostic's are the same
 * for every protocol), in JSON order: *fields and *count. PORTLOG_OK, or
 * PORTLOG_ERROR_ARGUMENT for an unknown protocol or kind or a null pointer.
 * The list lives as long as the library. */
PORTLOG_API int32_t portlog_schema(uint32_t protocol, uint32_t kind, const portlog_field** fields,
                                   uint32_t* count);

/* One field's value in one record. */
typedef struct portlog_value {
  uint32_t present;     /* 1; 0 where JSON shows null */
  uint32_t length;      /* TEXT, HEX: bytes; LIST: numbers */
  uint64_t number;      /* UNSIGNED, SIGNED, NAME */
  const uint8_t* bytes; /* TEXT, HEX: in the record, or in the library's constant data */
  int64_t list[3];      /* LIST */
} portlog_value;

/* Render flags. */
#define PORTLOG_RENDER_TERMINAL 1u  /* text: bytes 0x80-0xFF escaped as \xHH too */
#define PORTLOG_RENDER_COLOR 2u     /* text: lines of entries coloured by level (ANSI SGR: N bold
                                     * red, E red, W yellow, I green, V dim) */
#define PORTLOG_RENDER_NO_STAMPS 4u /* raw records show 0 seconds and 0 microseconds */

/* Its field number `index` (from portlog_schema) of `record`:
 * PORTLOG_OK, or PORTLOG_ERROR_ARGUMENT for a null pointer, a record of an
 * unknown protocol or kind, or an index past its fields. `flags`: 0 or
 * PORTLOG_RENDER_NO_STAMPS. The record is read within its head and its
 * `length` payload bytes only. */
PORTLOG_API int32_t portlog_entry_value(const portlog_entry* record, uint32_t index,
                                        uint32_t flags, portlog_value* value);

/* What filters look at in an entry. */
typedef struct portlog_traits {
  const uint8_t* source;  /* the source's name: a SourceTag's four characters without trailing
                           * blanks and NULs, a SocSourceTag's name; null when none */
  uint32_t source_length;
  uint32_t level;         /* the level letter of a SourceTag ('N' 'E' 'W' 'I' 'D' 'V'), 0 for none */
  const uint8_t* text;    /* the text of a log or time entry; null when it has none */
  uint32_t text_length;
  uint32_t reserved;      /* 0 */
} portlog_traits;

/* The levels in order, most severe first. */
#define PORTLOG_LEVELS "NEWIDV"

/* The source, level and text of log, raw and time entries (rejects and
 * diagnostics have none): PORTLOG_OK, or PORTLOG_ERROR_ARGUMENT for a null
 * pointer. */
PORTLOG_API int32_t portlog_entry_traits(const portlog_entry* record, portlog_traits* traits);

/* Output formats and clocks. */
#define PORTLOG_FORMAT_TEXT 1u /* the text line */
#define PORTLOG_FORMAT_JSON 2u /* the JSON object, on one line */
#define PORTLOG_CLOCK_NONE 0u
#define PORTLOG_CLOCK_UTC 1u      /* ISO 8601 with microseconds: 2024-02-29T23:59:58.000042Z */
#define PORTLOG_CLOCK_RELATIVE 2u /* seconds since start_us: 2.500042 (JSON: a number) */

typedef struct portlog_render_options {
  uint32_t format;      /* PORTLOG_FORMAT_* */
  uint32_t flags;       /* PORTLOG_RENDER_* */
  uint32_t clock;       /* PORTLOG_CLOCK_* */
  uint32_t input_length;
  const char* input;    /* the input's name (input_length bytes), or null for none */
  int64_t received_us;  /* with a clock: the receive time, microseconds since 1970 UTC */
  int64_t start_us;     /* PORTLOG_CLOCK_RELATIVE: the time counted from */
} portlog_render_options;

/* An output area of this size takes the rendering of any record whose
 * payload length and input name's length add up to n. */
#define PORTLOG_RENDER_SIZE(n) (1024u + 6u * (uint64_t)(n))

/* Renders `record` (its head and `length` payload bytes after it) as its
 * text line or JSON object, "\n" included, into `out` (`size` bytes), and
 * sets *length to the bytes written. PORTLOG_OK; PORTLOG_ERROR_SPACE when
 * `size` is too small (*length then says how large an area it takes, and
 * the area's bytes are unspecified); PORTLOG_ERROR_ARGUMENT for a null
 * pointer, unknown options or a record of an unknown protocol or kind. */
PORTLOG_API int32_t portlog_entry_render(const portlog_entry* record,
                                         const portlog_render_options* options, char* out,
                                         uint32_t size, uint32_t* length);

/* ------------------------------------------------------------------------ */
/* Columns                                                                  */
/* ------------------------------------------------------------------------ */

/* For readers that take a batch at a time rather than a record at a time (a
 * data frame, a binding that builds its objects in bulk): one walk over a
 * batch area reads fields of every record, as portlog_entry_value reads
 * them, into arrays, one element per record taken.
 *
 * A column names a field by its JSON key. It takes every record, or only
 * those of one kind; a record taken whose fields have none of that name is
 * an element with `present` 0, as is a value that JSON shows as null. The
 * arrays are the caller's, each of at least `capacity` elements (the call's
 * argument); any of them may be null, and is then not written. */
typedef struct portlog_column {
  const char* name;  /* in: the field's JSON key, NUL-terminated */
  uint32_t kind;     /* in: PORTLOG_ENTRY_* to take only records of that kind; 0: every record */
  uint32_t taken;    /* out: the records taken */
  uint32_t* rows;    /* the record's number in the batch area, counted from 0 */
  uint8_t* present;  /* 1, or 0 (no such field, or null): then every value below is 0 */
  uint64_t* numbers; /* UNSIGNED, SIGNED (two's complement), NAME: the number; LIST: how many
                      * numbers; TEXT, HEX: the first 8 bytes as a little-endian number, 0
                      * past the last (so values of up to 8 bytes and one length are equal
                      * when their numbers are: a source's name, say) */
  uint32_t* starts;  /* TEXT, HEX: where the bytes start in the arena */
  uint32_t* lengths; /* TEXT, HEX: their number */
  int64_t* lists;    /* LIST: 3 elements per record, its numbers first, then 0 */
} portlog_column;

/* Reads the `count` columns of the records in the first `size` bytes of
 * `batch` (an 8-aligned area as portlog_stream_decode fills it: `size` is
 * its result's `written`). The bytes of TEXT and HEX values are copied into
 * `arena` (`arena_size` bytes), back to back, record after record and in
 * each record column after column; *arena_used receives the bytes copied.
 * `size` bytes of arena for each column of TEXT or HEX values always
 * suffice, and `capacity` = the batch's record count always does. `flags`:
 * 0 or PORTLOG_RENDER_NO_STAMPS.
 * PORTLOG_OK; PORTLOG_ERROR_SPACE when a column takes more than `capacity`
 * records or the bytes do not fit the arena: each column's `taken` and
 * *arena_used then say how many it takes and how large an arena, and the
 * arrays' and the arena's contents are unspecified;
 * PORTLOG_ERROR_ARGUMENT, writing nothing, for a null pointer (batch with a
 * nonzero size, columns with a nonzero count, a column's name, arena_used),
 * an unknown flag, a batch that is not 8-aligned, or one that is not whole
 * records of a known protocol and kind (a size below 64 or not a multiple
 * of 8, a record passing the end, a payload longer than its record). */
PORTLOG_API int32_t portlog_batch_columns(const void* batch, uint32_t size, uint32_t flags,
                                          portlog_column* columns, uint32_t count,
                                          uint32_t capacity, uint8_t* arena, uint32_t arena_size,
                                          uint32_t* arena_used);

/* ------------------------------------------------------------------------ */
/* Trace catalogues                                                         */
/* ------------------------------------------------------------------------ */

/* A catalogue is CSV text of two columns, `id,text`, with an optional header
 * line `id,text` in any letter case:
 *   - id: decimal, or hexadecimal after 0x; 32 bits; blanks around it allowed.
 *   - text: CSV as RFC 4180: quoted with '"' ("" for a quote; commas and
 *     line breaks kept inside quotes) or unquoted without ',' or '"'. In the
 *     text \n, \r, \t and \\ stand for a line feed, a carriage return, a tab
 *     and a backslash; any other backslash is an error. At most
 *     PORTLOG_TRACE_TEXT_SIZE - 1 bytes, no NUL byte.
 *   - Lines end in LF or CR LF; lines that are empty or hold only blanks,
 *     and a UTF-8 byte-order mark at the start, are skipped. Blanks (spaces,
 *     tabs) are allowed around an unquoted field (the id's are removed; an
 *     unquoted text keeps them) and before an opening or after a closing
 *     quote.
 *   - An id given twice with the same text counts once; with another text it
 *     is an error. */

typedef struct portlog_catalogue_error {
  uint32_t line;      /* the line at fault, counted from 1 */
  uint32_t length;    /* the message's length */
  char message[1024]; /* what is wrong, NUL-terminated, e.g. "unknown escape \q in the text (\n
                       * \r \t \\ are known)"; a tool shows it as FILE:LINE: MESSAGE */
} portlog_catalogue_error;

/* Reads a whole catalogue of `size` bytes (text may hold NUL bytes; it is
 * read within `size` only) into a new table in *table, as
 * portlog_table_create would build it from the catalogue's entries.
 * PORTLOG_OK; PORTLOG_ERROR_CATALOGUE with *error set (when not null) for the
 * first fault, by line; PORTLOG_ERROR_MEMORY; PORTLOG_ERROR_ARGUMENT for a
 * null table or a null text with a nonzero size. On failure *table is left
 * alone. */
PORTLOG_API int32_t portlog_table_from_csv(const char* text, uint64_t size, portlog_table** table,
                                           portlog_catalogue_error* error);

/* The entry number `index` of the table, in ascending order of identifier:
 * 1 with its identifier and text (as portlog_table_find gives them), or 0
 * when index is not below portlog_table_count. */
PORTLOG_API int32_t portlog_table_entry(const portlog_table* table, uint32_t index, uint32_t* id,
                                        const char** text, uint32_t* length);

#ifdef __cplusplus
}
#endif

/* The 18 exported functions of the process-wide decoders. */
#include "portlog_legacy.h"

#endif /* PORTLOG_H */
