# Runs PROGRAM with ARGS (words separated by spaces) and writes its standard output to OUTPUT;
# custom commands use it where a shell redirection would not be portable.
cmake_minimum_required(VERSION 3.20)
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${status}")
endif()
