# One CTest entry per slice of a GoogleTest program, so slices run in parallel
# and chain through fixtures:
#   corvanite_gtest_step(<name> <program> <gtest filter> TIMEOUT <s>
#     [FIXTURES_SETUP <fixture>] [FIXTURES_REQUIRED <fixture>...] [ENVIRONMENT <NAME=value>...])
# A filter that selects no test fails the entry instead of passing it.
function(corvanite_gtest_step name program filter)
  cmake_parse_arguments(PARSE_ARGV 3 step "" "FIXTURES_SETUP;TIMEOUT" "FIXTURES_REQUIRED;ENVIRONMENT")
  add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests"
    TIMEOUT "${step_TIMEOUT}" FIXTURES_REQUIRED "${step_FIXTURES_REQUIRED}" ENVIRONMENT "${step_ENVIRONMENT}")
  if(step_FIXTURES_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${step_FIXTURES_SETUP}")
  endif()
endfunction()
