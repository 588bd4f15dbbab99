# The npm packages' files the dashboard loads, by the path cuifctl serve serves each at (web.cmake reads
# this): uPlot's script and style sheet, and its part of licenses.txt, its licence after a line naming it.
# Relative to node_modules (bash .ci/install-npm puts the packages of package-lock.json there).
set(CUIF_WEB_NPM_FILES
  "uplot.min.js=uplot/dist/uPlot.iife.min.js"
  "uplot.min.css=uplot/dist/uPlot.min.css"
  "licenses.txt=${CMAKE_CURRENT_LIST_DIR}/licenses-uplot.txt+uplot/LICENSE")
