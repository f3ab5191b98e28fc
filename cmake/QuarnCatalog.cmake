# The message catalog: resources/catalog.txt, built by tools/catalogbuilder into the compressed
# image that programs embed as resource "CATALOG" 1.

set(QUARN_CATALOG_SOURCE ${CMAKE_SOURCE_DIR}/resources/catalog.txt)
set(QUARN_CATALOG_IMAGE ${CMAKE_BINARY_DIR}/resources/catalog.bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/resources)

# Embeds the catalog into a program: quarn_add_catalog(target)
function(quarn_add_catalog target)
    add_dependencies(${target} quarn_catalog)
    quarn_add_resources(${target} CATALOG 1 ${QUARN_CATALOG_IMAGE})
endfunction()
