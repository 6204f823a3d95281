# Runs `npm ci` in UI_DIR when its node_modules is missing or older than the
# lock file. npm writes node_modules/.package-lock.json at every install, so
# that file's time tells when the tree was last installed. STAMP is touched
# only after an install, so the interface is rebuilt only when it may differ.
#   cmake -DUI_DIR=... -DNPM=... -DSTAMP=... -P npm_ci_if_stale.cmake
set(lock "${UI_DIR}/package-lock.json")
set(installed "${UI_DIR}/node_modules/.package-lock.json")
set(stale FALSE)
if(NOT EXISTS "${installed}")
  set(stale TRUE)
else()
  file(TIMESTAMP "${lock}" lock_time "%s" UTC)
  file(TIMESTAMP "${installed}" installed_time "%s" UTC)
  if(lock_time GREATER installed_time)
    set(stale TRUE)
  endif()
endif()
if(stale)
  message(STATUS "Installing the interface's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(TOUCH "${STAMP}")
elseif(NOT EXISTS "${STAMP}")
  file(TOUCH "${STAMP}")
endif()
