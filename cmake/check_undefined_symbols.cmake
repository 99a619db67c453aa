# cmake -DNM=<nm> -DMODULE=<shared object> -P check_undefined_symbols.cmake
#
# Fails, and removes the module, when it leaves a symbol of the library, of
# the bindings (vostrel_py) or of the binding generator undefined: an
# explicit instance or a binding unit's function some unit was to compile and
# none did. The linker accepts such a module (an extension module leaves
# the interpreter's symbols to the process it is loaded into), and `import
# vostrel` would be the first to fail. What the interpreter, the C and C++
# runtimes, the sanitizers and the linked libraries (StormLib, fmt, zlib)
# provide names none of these namespaces and passes.
execute_process(COMMAND ${NM} --undefined-only --dynamic --demangle ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list the undefined symbols of ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(missing "")
foreach(line IN LISTS symbols)
  # "                 U <name>": weak references ("w") may stay unresolved.
  if(line MATCHES "^ *U (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "(^|[^A-Za-z0-9_])(vostrel|vostrel_py|tarsel)::")
      string(APPEND missing "\n  ${name}")
    endif()
  endif()
endforeach()
if(missing)
  file(REMOVE ${MODULE})
  message(FATAL_ERROR "${MODULE} leaves symbols of its own undefined (an explicit instance or a binding "
                      "function no unit compiles):"
                      "${missing}")
endif()
