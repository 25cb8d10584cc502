# Makes the man page kavlo.1 (and kavlo.1.gz, as installed) from the manual docs/kavlo.md with
# lowdown (cmake -P).
#   -DINPUT=docs/kavlo.md -DOUTPUT=path/kavlo.1 -DLOWDOWN=lowdown -DGZIP=gzip -DVERSION=1.2.3
# The manual's own title line "# kavlo(1)" becomes the page's header, its "## Name" sections the
# page's sections (in capitals, as man pages have them) and its "###" the subsections.
file(READ ${INPUT} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
set(text "\n${text}")
string(REGEX MATCHALL "\n## [^\n]*" sections "${text}")
foreach(section IN LISTS sections)
  string(REGEX REPLACE "^\n## " "" title "${section}")
  string(TOUPPER "${title}" upper)
  string(REPLACE "${section}\n" "\n# ${upper}\n" text "${text}")
endforeach()
string(REGEX REPLACE "\n### " "\n## " text "${text}")
set(header "title: kavlo\nsection: 1\nsource: kavlo ${VERSION}\nvolume: User Commands\n\n")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUTPUT}.md "${header}${text}")
execute_process(COMMAND ${LOWDOWN} -s -Tman -o ${OUTPUT} ${OUTPUT}.md RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lowdown failed on ${INPUT}: ${errors}")
endif()
# -n: no name or time stamp inside, so the same manual gives the same file.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
