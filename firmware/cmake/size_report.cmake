# Size report of the firmware image: the section table, one summary line
# (flash = the flash image from its start to the end of the .data load image,
# alignment padding included; static RAM = .data + .bss), and the largest
# symbols. Run with -DSIZE_TOOL=... -DNM_TOOL=... -DELF=... [-DBIN=...] -P.
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND "${SIZE_TOOL}" -A -d "${ELF}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: ${SIZE_TOOL} failed on ${ELF}")
endif()
message("${sections}")

set(flash 0)
set(ram 0)
string(REPLACE "\n" ";" lines "${sections}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([.A-Za-z_0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
    set(name "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    set(addr "${CMAKE_MATCH_3}")
    if(addr GREATER_EQUAL 134217728 AND addr LESS 134742016)  # 0x08000000 .. 0x0807FFFF
      math(EXPR flash "${flash} + ${size}")
    elseif(name STREQUAL ".data" OR name STREQUAL ".ccmram")
      math(EXPR flash "${flash} + ${size}")  # load image in flash
      math(EXPR ram "${ram} + ${size}")
    elseif(name STREQUAL ".bss")
      math(EXPR ram "${ram} + ${size}")
    endif()
  endif()
endforeach()
if(BIN AND EXISTS "${BIN}")
  file(SIZE "${BIN}" flash)
endif()
message("flash: ${flash} bytes, static RAM: ${ram} bytes")

if(NM_TOOL)
  execute_process(COMMAND "${NM_TOOL}" --size-sort -S -r -C "${ELF}" OUTPUT_VARIABLE symbols)
  string(REPLACE "\n" ";" symbol_lines "${symbols}")
  list(SUBLIST symbol_lines 0 12 largest)
  list(JOIN largest "\n  " largest_text)
  message("largest symbols (address size type name):\n  ${largest_text}")
endif()
