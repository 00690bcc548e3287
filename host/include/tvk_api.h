/* tvk_api.h - the one call of the Zavo host's matrix-extension API (library
 * tvklib) that plug-ins use, with the attribute classes it goes with.
 *
 * Plain C with C linkage; may be included after <cstdint> and <cstddef>
 * inside `namespace lx9 { namespace zavo { ... } }` like zavo_api.h.
 *
 * The classes "tvk_attr_offset" and "tvk_attr_offset_array" are filed in the
 * host namespace "trevv" and made with object_new_imp:
 *   "tvk_attr_offset":       (const char* name, symbol* type, flags, getter,
 *                             setter, 0, 0, 0)
 *   "tvk_attr_offset_array": (const char* name, symbol* type, maxcount,
 *                             flags, getter, setter, 0, 0)
 * flags and maxcount are passed as pointer-sized integers.
 */
#ifndef TVK_API_H
#define TVK_API_H

#include <stdint.h>
#include <stddef.h>

#include "zavo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* [main] Adds a matrix attribute object to a class; the class owns it. */
errcode tvk_class_addattr(hclass* c, void* attr);

#ifdef __cplusplus
}
#endif

#endif /* TVK_API_H */
