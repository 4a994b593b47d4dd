# cmake -DFROM=<build folder> -DTO=<build folder> -P copy_content.cmake: copies what our content
# tools made in one build into another, each file only when it differs, so a second run does
# nothing. Programs and libraries are left where they are.
file(GLOB made RELATIVE ${FROM} ${FROM}/bin/*.png ${FROM}/bin/*.jpg ${FROM}/bin/*.mp4 ${FROM}/bin/*.json
     ${FROM}/bin/*.glb ${FROM}/bin/*.onnx)
file(GLOB_RECURSE pack RELATIVE ${FROM} ${FROM}/test-packs/*)
foreach(place ${made} ${pack})
  get_filename_component(folder ${TO}/${place} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${FROM}/${place} ${TO}/${place} ONLY_IF_DIFFERENT)
endforeach()
