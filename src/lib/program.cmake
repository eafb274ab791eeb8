# The program: `orvane`, the window shell around the page, with the page's files (ui/build) embedded.
# Included from src/lib/CMakeLists.txt.
if(WIN32)
  # The Windows window shell is out of reach in the cross build; the layers below it are built and tested.
  return()
endif()

set(ORVANE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ORVANE_PAGE_BUILD ${ORVANE_UI_DIR}/build)

# The page is built separately (npm). When its build is missing, make it now if the page's packages are
# installed, so that a fresh clone configures in one step; otherwise the program can't be built and says
# why when asked for, while everything else still builds.
if(NOT EXISTS ${ORVANE_PAGE_BUILD}/index.html AND EXISTS ${ORVANE_UI_DIR}/node_modules)
  find_program(ORVANE_NPM npm)
  if(ORVANE_NPM)
    message(STATUS "Building the page (npm run build in ${ORVANE_UI_DIR})")
    execute_process(COMMAND ${ORVANE_NPM} run build WORKING_DIRECTORY ${ORVANE_UI_DIR}
                    RESULT_VARIABLE orvane_page_result OUTPUT_QUIET)
    if(NOT orvane_page_result EQUAL 0)
      message(WARNING "npm run build failed in ${ORVANE_UI_DIR} (${orvane_page_result})")
    endif()
  endif()
endif()

if(NOT EXISTS ${ORVANE_PAGE_BUILD}/index.html)
  message(WARNING "No page build in ${ORVANE_PAGE_BUILD}: the program `orvane` is not built. "
                  "Run scripts/setup-ui.sh, then `npm run build` in ui, and configure again.")
  add_custom_target(orvane
    COMMAND ${CMAKE_COMMAND} -E echo "No page build in ${ORVANE_PAGE_BUILD}: run `npm run build` in ui, then configure again."
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake)
orvane_embed_assets(orvane_page_assets ${ORVANE_PAGE_BUILD})

add_executable(orvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/run.cpp)
# The running program's single-instance lock and socket live here; only root may write it. Automation builds
# may be given a folder per test run instead (ORVANE_E2E_INSTANCE_DIR in their environment).
set(ORVANE_INSTANCE_DIR "/run/com.orvane.application" CACHE PATH
    "Folder of the single-instance lock and socket of the running program")
target_compile_definitions(orvane PRIVATE ORVANE_INSTANCE_DIR="${ORVANE_INSTANCE_DIR}"
                                          $<$<BOOL:${ORVANE_AUTOMATION}>:ORVANE_AUTOMATION=1>)
target_link_libraries(orvane PRIVATE orvane_lib orvane_shell_gtk orvane_plugins orvane_assets orvane_page_assets
                                     orvane_config orvane_services orvane_log orvane_platform Threads::Threads)

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
