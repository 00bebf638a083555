// Third-party headers spell the system header names as they are on a case-insensitive disk.
#include <iphlpapi.h>
// Pulled in through wincrypt.h; it clashes with a name in the network library's ICMP code.
#undef TIMESTAMP_REQUEST
