# OpenSSL 3 for the TLS client: static libssl and libcrypto cross-built for this target
# by scripts/openssl-mingw.sh into the cache outside the work tree. test.sh passes
# CRYVA_OPENSSL_ROOT; a bare cmake run falls back to the cache's default place.
set(CRYVA_OPENSSL_ROOT "" CACHE PATH "OpenSSL built for this target (include/, lib/)")
if(NOT CRYVA_OPENSSL_ROOT)
  if(DEFINED ENV{CRYVA_CACHE})
    set(cache "$ENV{CRYVA_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cache "$ENV{XDG_CACHE_HOME}/cryvantis")
  else()
    set(cache "$ENV{HOME}/.cache/cryvantis")
  endif()
  set(CRYVA_OPENSSL_ROOT "${cache}/openssl/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
      "OpenSSL built for this target (include/, lib/)" FORCE)
endif()
if(NOT EXISTS "${CRYVA_OPENSSL_ROOT}/lib/libssl.a" OR NOT EXISTS "${CRYVA_OPENSSL_ROOT}/include/openssl/ssl.h")
  message(FATAL_ERROR "No OpenSSL in ${CRYVA_OPENSSL_ROOT}: run scripts/setup.sh")
endif()

add_library(cryva_openssl INTERFACE)
target_include_directories(cryva_openssl SYSTEM INTERFACE "${CRYVA_OPENSSL_ROOT}/include")
# libcrypto's Windows parts: sockets, the certificate store, the screen entropy source.
target_link_libraries(cryva_openssl INTERFACE
  "${CRYVA_OPENSSL_ROOT}/lib/libssl.a" "${CRYVA_OPENSSL_ROOT}/lib/libcrypto.a"
  ws2_32 crypt32 gdi32 user32 advapi32)
