# The alert sounds as WAV files, decoded at build time from the MP3s in
# assets/sounds (the Windows sound player reads WAV only).
#
# vestrel_sound_wavs(<files-var>) adds the rules that write
# ${CMAKE_CURRENT_BINARY_DIR}/sound-wavs/assets/sounds/<name>.wav and sets
# <files-var> to those files. Resources made of them with BASE
# ${CMAKE_CURRENT_BINARY_DIR}/sound-wavs sit at ":/assets/sounds/<name>.wav".
find_program(VESTREL_LAME lame)
set(VESTREL_SOUNDS_DIR ${CMAKE_CURRENT_LIST_DIR}/../assets/sounds)

function(vestrel_sound_wavs files_var)
    if(NOT VESTREL_LAME)
        message(FATAL_ERROR "lame is needed to decode the sounds (scripts/install-deps.sh installs it)")
    endif()
    file(GLOB mp3s CONFIGURE_DEPENDS ${VESTREL_SOUNDS_DIR}/*.mp3)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/sound-wavs/assets/sounds)
    set(wavs)
    foreach(mp3 IN LISTS mp3s)
        get_filename_component(name ${mp3} NAME_WE)
        set(wav ${folder}/${name}.wav)
        add_custom_command(OUTPUT ${wav}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${VESTREL_LAME} --silent --decode ${mp3} ${wav}
            DEPENDS ${mp3}
            COMMENT "Decoding sounds/${name}.mp3 to WAV"
            VERBATIM)
        list(APPEND wavs ${wav})
    endforeach()
    set(${files_var} ${wavs} PARENT_SCOPE)
endfunction()
