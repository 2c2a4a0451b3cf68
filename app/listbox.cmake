# The two result lists of the window: their model, view and drawing.
# Included by app/CMakeLists.txt (and by the list tests until it does).
add_library(vellum_listbox STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ListModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListModel.h
    ${CMAKE_CURRENT_LIST_DIR}/ListBox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListBox.h
    ${CMAKE_CURRENT_LIST_DIR}/ListBoxAccessible.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListBoxAccessible.h
    ${CMAKE_CURRENT_LIST_DIR}/ResultLinePainter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResultLinePainter.h
)
target_include_directories(vellum_listbox PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Zeilenfarbe.h comes from the engine; the engine itself stays free of Qt.
target_link_libraries(vellum_listbox PUBLIC vellum_compare vellum_toolkit Qt6::Widgets)
set_target_properties(vellum_listbox PROPERTIES AUTOMOC ON)
