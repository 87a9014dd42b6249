# Every folder under src/ (and tools/) is a library whose headers are named by their path from
# there: #include "device/serial/serial_port.hpp". A target sees only its own folder and the
# folders of the targets it links, each through a directory of its own holding just that
# folder, so an include against the arrows between folders fails to build.
function(qn708_source_folder target folder)
    set(root ${PROJECT_BINARY_DIR}/source_folders/${target})
    cmake_path(GET folder PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
