# No seed of the protocol targets may spell out the game's version: it
# writes $VERSION, which the target fills in. A seed with the number itself
# would turn into a refused hello at the next release, and the fuzzing would
# quietly lose what it reached.
#
#   cmake -DVERSION=x.y.z -DCORPORA="dir;dir" -P version_free_seeds.cmake

# Seeds hold any bytes, so they are compared as hex, one blank before every
# byte: a match then starts on a byte, never in the middle of one.
function(spaced_hex hex out)
  string(REGEX REPLACE "(..)" " \\1" spaced "${hex}")
  set(${out} "${spaced}" PARENT_SCOPE)
endfunction()

string(HEX "${VERSION}" needle)
spaced_hex("${needle}" needle)
set(spelt "")
foreach(dir IN LISTS CORPORA)
  file(GLOB seeds "${dir}/*")
  foreach(seed IN LISTS seeds)
    file(READ "${seed}" bytes HEX)
    spaced_hex("${bytes}" bytes)
    string(FIND "${bytes}" "${needle}" at)
    if(NOT at EQUAL -1)
      list(APPEND spelt "${seed}")
    endif()
  endforeach()
endforeach()
if(spelt)
  list(JOIN spelt "\n  " shown)
  message(FATAL_ERROR "seeds that spell out version ${VERSION} (write $VERSION instead):\n  ${shown}")
endif()
