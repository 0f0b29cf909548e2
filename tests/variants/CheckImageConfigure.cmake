# Configures the project with one bad image and expects the configure step to stop with a
# message that tells the technician what is wrong and what to do.
#   -DSOURCE_DIR -DWORK_DIR -DGENERATOR -DCASE=wrong_length|missing_file

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(CASE STREQUAL "wrong_length")
  # An image of the L-e/H-e length given to the LP slot: the likeliest mix-up.
  set(image "${WORK_DIR}/image of another variant.bin")
  string(REPEAT "x" 174176 content)
  file(WRITE "${image}" "${content}")
  set(expected "BRENVO_IMAGE_LP" "${image}" "174176 bytes" "exactly 188156 bytes"
    "configure again")
elseif(CASE STREQUAL "missing_file")
  set(image "${WORK_DIR}/no such image.bin")
  set(expected "BRENVO_IMAGE_LP" "${image}" "not a file" "188156 bytes")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    -DBRENVO_BUILD_TESTS=OFF -DBRENVO_BUILD_BENCH=OFF "-DBRENVO_IMAGE_LP=${image}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(result EQUAL 0)
  message(FATAL_ERROR "configure succeeded with a bad image:\n${output}")
endif()
# CMake wraps long messages; compare with the line breaks and indents taken out.
string(REGEX REPLACE "[\r\n]+ *" " " flat "${output}")
foreach(piece IN LISTS expected)
  string(FIND "${flat}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configure output lacks \"${piece}\":\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
