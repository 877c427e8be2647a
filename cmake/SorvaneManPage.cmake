# Run with `cmake -P` (cmake/SorvaneInstall.cmake): writes a program's manual page, section 1,
# gzipped as Debian ships them. The names, synopsis and description are written by hand in
# DESCRIPTION (roff); the options are the program's own `--help`, so they never disagree.
#   PROGRAM      the built program           NAME    its name
#   DESCRIPTION  the hand-written part        OUT     the .1.gz to write
#   VERSION_FILE the text file holding the version

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc
                ENCODING UTF-8)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
file(STRINGS ${VERSION_FILE} version LIMIT_COUNT 1)
file(READ ${DESCRIPTION} description)
# The date of the page: SOURCE_DATE_EPOCH when a reproducible build sets it.
string(TIMESTAMP date "%Y-%m-%d" UTC)
string(TOUPPER ${NAME} title)

# The help text as roff: backslashes and minus signs escaped, and no line starting with a
# control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n+$" "" help "${help}")

# The options follow the description, before the exit status when the page gives one.
set(options ".SH オプション
.nf
${help}
.fi
")
string(FIND "${description}" ".SH 終了コード" at)
if(at EQUAL -1)
  string(APPEND description "${options}")
else()
  string(SUBSTRING "${description}" 0 ${at} head)
  string(SUBSTRING "${description}" ${at} -1 tail)
  set(description "${head}${options}${tail}")
endif()

# Japanese has no spaces to stretch: lines are set flush left and never hyphenated.
set(page ".TH ${title} 1 \"${date}\" \"Sorvane ${version}\" \"ユーザーコマンド\"
.ad l
.nh
${description}.SH 著作権
Sorvane は GNU Affero General Public License 第3版以降の条件で配布されます。
詳しくは /usr/share/doc/sorvane/copyright を見てください。
.SH 関連項目
.BR sorvane (1),
.BR koma_video (1),
.BR page_flip_video (1),
.BR typeset_bubbles (1),
.BR ffmpeg (1)
")
get_filename_component(dir ${OUT} DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain ${OUT})
file(WRITE ${plain} "${page}")
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()
