# The program's icon: one drawing, data/icons/<desktop id>.svg, rendered at build time to the sizes
# desktops look for, installed into the hicolor theme and compiled in as the window icon.
set(APP_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/${DRAVEL_APP_ID}.svg)
set(APP_ICON_SIZES 16 32 48 64 128 256)
# The window's own icon, which the window system is sent in full at every start: the sizes of title
# bars, task bars and window lists. Launchers take the installed theme icon.
set(APP_WINDOW_ICON_SIZES 16 32 48 64)
set(APP_ICON_FOLDER ${CMAKE_BINARY_DIR}/icons/hicolor)

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert, which renders the icon, was not found. "
                        "Install the Debian package 'librsvg2-bin' (scripts/setup.sh does it).")
endif()

# add_app_icon(<target>)
# Renders the icon, installs it, and gives <target> the resource files :/window-icon/<size>.png of the
# window icon's sizes.
function(add_app_icon target)
    set(pngs)
    set(rendered)
    foreach(size IN LISTS APP_ICON_SIZES)
        set(folder ${APP_ICON_FOLDER}/${size}x${size}/apps)
        set(png ${folder}/${DRAVEL_APP_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${APP_ICON_SVG}
            DEPENDS ${APP_ICON_SVG}
            COMMENT "Rendering the ${size}x${size} icon"
            VERBATIM)
        set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS ${size}.png)
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        list(APPEND rendered ${png})
        if(size IN_LIST APP_WINDOW_ICON_SIZES)
            list(APPEND pngs ${png})
        endif()
    endforeach()
    install(FILES ${APP_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    qt_add_resources(${target} window_icon PREFIX /window-icon FILES ${pngs})
    # The sizes the window does not use are rendered all the same, for the install.
    add_custom_target(${target}_icon_sizes ALL DEPENDS ${rendered})
endfunction()
