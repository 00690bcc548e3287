// Placeholder definitions so that clients link while the host is written.
#include "tvk_api.h"
extern "C" {
errcode tvk_class_addattr(hclass* c, void* attr) { return {};}
}
