# Writes the bash completion the program prints (cmake -P), failing when it prints nothing.
#   -DPROGRAM=path/kavlo -DOUTPUT=path/completion/kavlo
execute_process(COMMAND ${PROGRAM} completion bash OUTPUT_VARIABLE script
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT script MATCHES "complete -o default -F _kavlo kavlo")
  message(FATAL_ERROR "${PROGRAM} completion bash failed (${status}): ${errors}")
endif()
file(WRITE ${OUTPUT} "${script}")
