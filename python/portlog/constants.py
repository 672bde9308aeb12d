"""The sizes, limits and identifiers that include/portlog.h defines.

Each name here is the header's macro without its PORTLOG_ prefix; the
function-like macros are functions with the macro's name in lower case. A
test reads the header and checks that every value here equals the header's.
"""

SOURCE_TAG_SIZE = 6
SOC_SOURCE_TAG_SIZE = 10
STAMPED_RECORD_HEAD_SIZE = 16
RAW_RECORD_ID = 0x10005236

# The output area of every decoder and formatter call.
TEXT_CAPACITY = 262144

MAX_WIRE_FRAME = 32768
MAX_FRAME = 32766

COMMON_LEAD_SIZE = 8
COMMON_RAW_CAPACITY = MAX_FRAME
COMMON_BAD_FRAME = -4

SOC_MAX_BUILD_PAYLOAD = 65511
SOC_MAX_DATA = 32740


def soc_packet_capacity(n: int) -> int:
    """The output area pyMakeSocLogPacket needs for n payload bytes."""
    return 2 * (n + 26) + 2


HOST_MAX_BUILD_PAYLOAD = 65531
HOST_TIME_LINE_CAPACITY = 39
HOST_MAX_LENGTH = 8319


def host_packet_capacity(n: int) -> int:
    """The output area pyMakeHostPacket needs for n payload bytes."""
    return 2 * (n + 13)


TRACE_TEXT_SIZE = 1024

ZIP_HEADER_SIZE = 5
ZIP_MAX_BLOCK = 1073741824
ZIP_MAX_WORKING_STORAGE = 605028352


def zip_output_size(length: int) -> int:
    """The output area pyZipData needs for a block of `length` bytes."""
    return length + ZIP_HEADER_SIZE


# The stream API: results, protocols, record kinds and sizes.
OK = 0
ERROR_ARGUMENT = -1
ERROR_MEMORY = -2
ERROR_DUPLICATE_ID = -3
ERROR_TEXT_TOO_LONG = -4
ERROR_SPACE = -5
ERROR_CATALOGUE = -6

PROTOCOL_COMMON = 1
PROTOCOL_SOC = 2
PROTOCOL_HOST = 3
PROTOCOL_DIAG = 4

ENTRY_LOG = 1
ENTRY_DATA = 2
ENTRY_EVENT = 3
ENTRY_TIME = 4
ENTRY_RAW = 5
ENTRY_OTHER = 6
ENTRY_REJECT = 7
ENTRY_DIAGNOSTIC = 8
ENTRY_LINK = 9
ENTRY_KINDS = 10

LINK_CONNECTED = 1
LINK_DISCONNECTED = 2
LINK_RECONNECTED = 3
LINK_TRUNCATED = 4
LINK_ROTATED = 5
LINK_ENDED = 6
LINK_EVENTS = 7

ENTRY_HEAD_SIZE = 64
BATCH_MIN_SIZE = ENTRY_HEAD_SIZE + TEXT_CAPACITY

# Diagnostic codes.
DIAG_NO_HEAD = 1
DIAG_LOST_END = 2
DIAG_WAITING = 3
DIAG_TWO_FLAGS = 4
DIAG_TOO_LONG = 5
DIAG_RX_REST = 6
DIAG_TOO_SHORT = 7
DIAG_CRC = 8
DIAG_ARGS_ALIGN = 9
DIAG_LENGTH_FIELD = 10
DIAG_NOT_DIAG = 11
DIAG_LEVEL = 12
DIAG_TRACE_ID = 13
DIAG_HOST_SHORT = 14
DIAG_HOST_LENGTH = 15
DIAG_HOST_PARTIAL = 16
DIAG_EVENT_CHECK = 17
DIAG_EVENT_LENGTH = 18
DIAG_EVENT_HEAD = 19
DIAG_HOST_ALIGN = 20
DIAG_CHECK_PASS = 21
DIAG_FLOW_ID = 22
DIAG_TRUNCATED = 23

# Classes of diagnostic codes.
CLASS_WAITING = 1
CLASS_LOSS = 2
CLASS_REJECT = 3
CLASSES = 4

# Why bytes were dropped.
DROP_JUNK = 1
DROP_NO_HEAD = 2
DROP_LOST_END = 3
DROP_FLAG = 4
DROP_TOO_LONG = 5
DROP_CHECK_PASS = 6
DROP_RESET = 7
DROP_TRUNCATED = 8
DROP_REASONS = 9

REJECT_CLASSES = 16

DECODE_END = 1

STATE_SIZE = 40 + MAX_WIRE_FRAME


# Not in the header: the widest count that the exports take (uint32_t).
MAX_COUNT = 0xFFFFFFFF

# Names above that count members of a family instead of naming one.
_counts = ("ENTRY_KINDS", "ENTRY_HEAD_SIZE", "DROP_REASONS", "LINK_EVENTS", "CLASSES")


def names(prefix: str) -> dict[int, str]:
    """The members of one family by value, without the prefix:
    names("DROP_")[1] == "JUNK"."""
    return {
        value: name[len(prefix):]
        for name, value in globals().items()
        if name.startswith(prefix) and name not in _counts
    }

# Names, the entry schema and rendering.
NAME_PROTOCOL = 1
NAME_KIND = 2
NAME_DROP = 3
NAME_REJECT = 4
NAME_DIAGNOSTIC = 5
NAME_CLASS = 6
NAME_RESULT = 7
NAME_LINK = 8

TYPE_UNSIGNED = 1
TYPE_SIGNED = 2
TYPE_NAME = 3
TYPE_TEXT = 4
TYPE_HEX = 5
TYPE_LIST = 6

FIELD_NULLABLE = 1

TEXT_HIDDEN = 0
TEXT_DECIMAL = 1
TEXT_HEX2 = 2
TEXT_HEX8 = 3
TEXT_HEX16 = 4
TEXT_ESCAPED = 5
TEXT_BYTES = 6
TEXT_TRACE_ID = 7
TEXT_DECIMAL6 = 8
TEXT_NAME = 9

RENDER_TERMINAL = 1
RENDER_COLOR = 2
RENDER_NO_STAMPS = 4

LEVELS = "NEWIDV"

FORMAT_TEXT = 1
FORMAT_JSON = 2
CLOCK_NONE = 0
CLOCK_UTC = 1
CLOCK_RELATIVE = 2


def render_size(n: int) -> int:
    """PORTLOG_RENDER_SIZE: an area for any rendering of a record whose
    payload and input name add up to n bytes."""
    return 1024 + 6 * n
