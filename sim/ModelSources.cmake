# The instrument model's sources (plain C++ over the core), shared by the qmd416sim library and the
# fuzz build, which compiles them with its own instrumentation.
set(QMD416_SIM_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/InstrumentModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimConfigStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimPhysics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimReplies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimRequests.cpp)
