# The formatting benchmark compares against fmt; fmt is linked into the benchmark only.
find_package(fmt REQUIRED)
target_link_libraries(format_bench PRIVATE fmt::fmt)
