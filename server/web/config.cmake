# Build-time values of the master-list announcement. The root CMakeLists.txt includes
# this file after ZEMBROLA_GENERATED is set; the generated header is on the include path
# as <zembrola/web_config.h>.
#
# A build with tests defaults the master list to loopback, so that no test (not even the
# start-up announcement of a server under test) sends a packet or a name query off the
# machine. Giving -DZEMBROLA_MASTER_LIST_HOST=... on the command line overrides either.
if(ZEMBROLA_TESTS)
    set(ZEMBROLA_MASTER_LIST_HOST_DEFAULT "127.0.0.1")
else()
    set(ZEMBROLA_MASTER_LIST_HOST_DEFAULT "master.zembrola.net")
endif()
set(ZEMBROLA_MASTER_LIST_HOST "${ZEMBROLA_MASTER_LIST_HOST_DEFAULT}" CACHE STRING
    "Host (optionally host:port) of the master list that the server announces itself to")
set(ZEMBROLA_ANNOUNCE_URL "www.zembrola.net" CACHE STRING
    "Web host name sent as the url value of the announcement")
configure_file(${CMAKE_CURRENT_LIST_DIR}/web_config.h.in
               ${ZEMBROLA_GENERATED}/zembrola/web_config.h @ONLY)
