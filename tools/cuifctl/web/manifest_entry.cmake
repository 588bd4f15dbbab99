# One entry of the page files' list, "PATH=FILE" or "PATH=FILE+FILE...": read the same way where the list
# is made (web.cmake, at configure time) and where the files are built in (embed.cmake, at build time).
# Sets path_var to PATH and files_var to the list of FILEs.
function(cuif_web_entry entry path_var files_var)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} path)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 files)
  string(REPLACE "+" ";" files "${files}")
  set(${path_var} "${path}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()
