# kv_snmpd_fixture(<fixture> ADDRESSES <list> CONFS <files...>)
#
# Registers a private snmpd (tests/support/snmpd_fixture.sh) as the CTest fixture <fixture>:
# tests <fixture>_start and <fixture>_stop, state in <build>/tests/<fixture>/. Tests that use
# it set FIXTURES_REQUIRED <fixture> and RESOURCE_LOCK snmpd (every agent binds port 161).
# The agent's addresses are given to the tests by the caller (e.g. a compile definition).
include_guard(GLOBAL)
# A cache entry, so that groups in other folders (after the include guard) see it too.
set(KV_SNMPD_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(kv_snmpd_fixture fixture)
  cmake_parse_arguments(SF "" "ADDRESSES" "CONFS" ${ARGN})
  set(state ${CMAKE_BINARY_DIR}/tests/${fixture})
  set(confs)
  foreach(c ${SF_CONFS})
    if(IS_ABSOLUTE ${c})
      list(APPEND confs ${c})
    else()
      list(APPEND confs ${KV_SNMPD_SUPPORT_DIR}/${c})
    endif()
  endforeach()
  add_test(NAME ${fixture}_start
           COMMAND ${KV_SNMPD_SUPPORT_DIR}/snmpd_fixture.sh start ${state} ${SF_ADDRESSES} ${confs})
  add_test(NAME ${fixture}_stop COMMAND ${KV_SNMPD_SUPPORT_DIR}/snmpd_fixture.sh stop ${state})
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} RESOURCE_LOCK snmpd
                       LABELS fixture TIMEOUT 30)
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} RESOURCE_LOCK snmpd
                       LABELS fixture TIMEOUT 30)
endfunction()
