/* Read before every unit of a ThreadSanitizer build (QuibSanitizers.cmake
 * adds it with -include). The lock-free queue library publishes through
 * stand-alone fences, which the sanitizer does not follow; its own
 * happens-before annotations switch on only where the compiler reports the
 * sanitizer through __has_feature, which GCC lacks. Switched on here, once,
 * every unit annotates alike, whatever it includes first. */
#if defined(__cplusplus) && defined(__SANITIZE_THREAD__) && !defined(__has_feature)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif
