# Compile check only: the same sources must build for 64-bit Windows, which keeps
# pointer-size assumptions out of the shared and file layouts. Nothing of it runs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CRYVA_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
