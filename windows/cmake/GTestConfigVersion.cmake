# The sources' own version (googletest 1.12 and later work here).
set(PACKAGE_VERSION "1.12.1")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
