# Writes `text` to `path` only when it differs from what is there, so an
# unchanged input rebuilds nothing.
function(tq_write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()
