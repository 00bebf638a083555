// Third-party headers spell the system header names as they are on a case-insensitive disk.
#include <winsock2.h>
