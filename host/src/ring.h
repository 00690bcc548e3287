// The single-producer single-consumer queue the host uses between threads.
// (Its ThreadSanitizer annotations are switched on by the build.)
#pragma once

#include <readerwriterqueue/readerwriterqueue.h>
