# Everything that ships together lives in one folder, in the build as after install:
# Dravel, the plug-in library, the help file and a `stunnel` that speaks the 3.x command line.
set(PROGRAM_FOLDER ${CMAKE_BINARY_DIR}/app)
# Installed as lib/dravel under the prefix on every system, as private program folders are.
set(PROGRAM_INSTALL_DIR lib/dravel)
file(MAKE_DIRECTORY ${PROGRAM_FOLDER})

find_program(STUNNEL3_PROGRAM NAMES stunnel3 PATHS /usr/bin /usr/local/bin)
if(NOT STUNNEL3_PROGRAM)
    message(FATAL_ERROR "No stunnel with the 3.x command line (stunnel3) was found. "
                        "Install the Debian package 'stunnel4' (scripts/setup.sh does it).")
endif()

add_custom_command(OUTPUT ${PROGRAM_FOLDER}/stunnel
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${STUNNEL3_PROGRAM} ${PROGRAM_FOLDER}/stunnel
    COMMENT "Linking stunnel into the program folder")
add_custom_target(stunnel_link ALL DEPENDS ${PROGRAM_FOLDER}/stunnel)

install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PROGRAM_INSTALL_DIR}\")
file(CREATE_LINK \"${STUNNEL3_PROGRAM}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PROGRAM_INSTALL_DIR}/stunnel\" SYMBOLIC)")

# Puts a target's file into the program folder and installs it beside the others. A folder may set
# PROGRAM_FOLDER_INSTALL_OPTIONS (e.g. COMPONENT name EXCLUDE_FROM_ALL) for the install of its targets.
function(place_in_program_folder target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_FOLDER}
        LIBRARY_OUTPUT_DIRECTORY ${PROGRAM_FOLDER})
    install(TARGETS ${target}
        RUNTIME DESTINATION ${PROGRAM_INSTALL_DIR} ${PROGRAM_FOLDER_INSTALL_OPTIONS}
        LIBRARY DESTINATION ${PROGRAM_INSTALL_DIR} ${PROGRAM_FOLDER_INSTALL_OPTIONS})
endfunction()

# Installs `name` in the bin folder as a relative link to the installed program `target`, so that a
# staged (DESTDIR) or moved install still finds it.
function(install_program_link target name)
    file(RELATIVE_PATH relative /${CMAKE_INSTALL_BINDIR} /${PROGRAM_INSTALL_DIR}/${target})
    set(bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    install(CODE "file(MAKE_DIRECTORY \"${bin}\")
file(CREATE_LINK \"${relative}\" \"${bin}/${name}\" SYMBOLIC)
message(STATUS \"Installing link: ${bin}/${name} -> ${relative}\")")
endfunction()

# The help text opened by the "?" button.
configure_file(${PROJECT_SOURCE_DIR}/data/SSL_Kestrom_Readme.txt ${PROGRAM_FOLDER}/SSL_Kestrom_Readme.txt COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/data/SSL_Kestrom_Readme.txt DESTINATION ${PROGRAM_INSTALL_DIR})
