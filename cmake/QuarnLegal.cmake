# The legal texts of the agreement dialog: resources/legal/legal_<lang>.txt, built by
# tools/legaltexts into gzipped plain and rich text, embedded as BINARY 146-149, with the agreement
# version as BINARY 145.

set(QUARN_AGREEMENT_VERSION "2" CACHE STRING "Version of the legal agreement the user confirms")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(legal_dir ${CMAKE_BINARY_DIR}/resources/legal)
file(MAKE_DIRECTORY ${legal_dir})
file(CONFIGURE OUTPUT ${legal_dir}/agreementversion.txt CONTENT "${QUARN_AGREEMENT_VERSION}")
set(legal_outputs "")
foreach(lang de en)
    set(plain ${legal_dir}/legal_${lang}.txt.gz)
    set(rich ${legal_dir}/legal_${lang}.rtf.gz)
    add_custom_command(OUTPUT ${plain} ${rich}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/legaltexts/legaltexts.py
            --lang ${lang} --source ${CMAKE_SOURCE_DIR}/resources/legal/legal_${lang}.txt
            --product Quarn --website ${QUARN_WEBSITE_URL} --plain-out ${plain} --rich-out ${rich}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/legaltexts/legaltexts.py
            ${CMAKE_SOURCE_DIR}/resources/legal/legal_${lang}.txt
        COMMENT "Building the ${lang} legal texts")
    list(APPEND legal_outputs ${plain} ${rich})
endforeach()
add_custom_target(quarn_legal_texts DEPENDS ${legal_outputs})

# The resource triples of the agreement, for quarn_add_resources.
set(QUARN_LEGAL_RESOURCES
    BINARY 145 ${legal_dir}/agreementversion.txt
    BINARY 146 ${legal_dir}/legal_de.txt.gz
    BINARY 147 ${legal_dir}/legal_de.rtf.gz
    BINARY 148 ${legal_dir}/legal_en.txt.gz
    BINARY 149 ${legal_dir}/legal_en.rtf.gz)

# Embeds the catalog and the legal texts into the setup program (or a test of it) in one resource
# table: quarn_add_setup_resources(target)
function(quarn_add_setup_resources target)
    add_dependencies(${target} quarn_catalog quarn_legal_texts)
    quarn_add_resources(${target} CATALOG 1 ${QUARN_CATALOG_IMAGE} ${QUARN_LEGAL_RESOURCES})
endfunction()
