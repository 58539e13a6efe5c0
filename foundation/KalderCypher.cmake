# The program-wide default key and vector of the string ciphers, and the passphrase that guards
# them. Every hidden setting, enciphered ini value and enciphered database field was written under
# this key and vector: a build that changes them can no longer read what other builds stored, so
# the main program and setupaid must be configured with the same three values.
set(VANTOR_CIPHER_DEFAULT_KEY "tUEKyy6AA7oXD1fFAXDa8N28DbVrmOTT" CACHE STRING
    "Default AES key text of the string ciphers (1 to 32 characters)")
set(VANTOR_CIPHER_DEFAULT_IV "ysb7cVKEWHBnZuFU" CACHE STRING
    "Default AES vector text of the string ciphers (1 to 16 characters)")
set(VANTOR_CIPHER_PASSPHRASE "5AB3C0BCA42F180E0E58044FC7634FBAA97EE83C894B3E" CACHE STRING
    "Passphrase whose SHA-1 digest keys the stored default key pair")

# The texts land in a C string literal and the pair is split at its first "+", so only plain
# characters are accepted.
foreach(setting KEY IV)
    if(NOT VANTOR_CIPHER_DEFAULT_${setting} MATCHES "^[A-Za-z0-9_.-]+$")
        message(FATAL_ERROR "VANTOR_CIPHER_DEFAULT_${setting} must consist of letters, digits, '_', '.' or '-'")
    endif()
endforeach()
if(NOT VANTOR_CIPHER_PASSPHRASE MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "VANTOR_CIPHER_PASSPHRASE must consist of letters, digits, '_', '.' or '-'")
endif()
string(LENGTH "${VANTOR_CIPHER_DEFAULT_KEY}" kalderKeyLength)
string(LENGTH "${VANTOR_CIPHER_DEFAULT_IV}" kalderIvLength)
if(kalderKeyLength GREATER 32 OR kalderIvLength GREATER 16)
    message(FATAL_ERROR "The default cipher key is limited to 32 characters and its vector to 16")
endif()

# Swaps entries i and j (holding si and sj) of the state list s of the caller.
macro(kalder_rc4_swap)
    list(REMOVE_AT s ${i})
    list(INSERT s ${i} ${sj})
    list(REMOVE_AT s ${j})
    list(INSERT s ${j} ${si})
endmacro()

# RC4 of a text under a key given in hexadecimal digits; the result in upper-case hexadecimal.
function(kalder_rc4_hex result keyHex text)
    set(s "")
    foreach(i RANGE 255)
        list(APPEND s ${i})
    endforeach()
    string(LENGTH "${keyHex}" keyDigits)
    math(EXPR keyBytes "${keyDigits} / 2")
    math(EXPR lastKeyByte "${keyBytes} - 1")
    set(k "")
    foreach(n RANGE ${lastKeyByte})
        math(EXPR offset "${n} * 2")
        string(SUBSTRING "${keyHex}" ${offset} 2 digits)
        math(EXPR value "0x${digits}")
        list(APPEND k ${value})
    endforeach()

    set(j 0)
    foreach(i RANGE 255)
        list(GET s ${i} si)
        math(EXPR ki "${i} % ${keyBytes}")
        list(GET k ${ki} kb)
        math(EXPR j "(${j} + ${si} + ${kb}) % 256")
        list(GET s ${j} sj)
        kalder_rc4_swap()
    endforeach()

    string(HEX "${text}" textHex)
    string(LENGTH "${textHex}" textDigits)
    math(EXPR lastTextByte "${textDigits} / 2 - 1")
    set(i 0)
    set(j 0)
    set(out "")
    foreach(n RANGE ${lastTextByte})
        math(EXPR i "(${i} + 1) % 256")
        list(GET s ${i} si)
        math(EXPR j "(${j} + ${si}) % 256")
        list(GET s ${j} sj)
        kalder_rc4_swap()
        math(EXPR t "(${si} + ${sj}) % 256")
        list(GET s ${t} keyStream)
        math(EXPR offset "${n} * 2")
        string(SUBSTRING "${textHex}" ${offset} 2 digits)
        math(EXPR cipherByte "0x${digits} ^ ${keyStream}" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${cipherByte}" 2 -1 cipherByte)
        string(LENGTH "${cipherByte}" cipherDigits)
        if(cipherDigits EQUAL 1)
            set(cipherByte "0${cipherByte}")
        endif()
        string(APPEND out "${cipherByte}")
    endforeach()
    string(TOUPPER "${out}" out)
    set(${result} "${out}" PARENT_SCOPE)
endfunction()

# The binary carries the pair only enciphered; the start-up deciphers it with the passphrase.
string(SHA1 kalderPassphraseDigest "${VANTOR_CIPHER_PASSPHRASE}")
kalder_rc4_hex(kalderDefaultPair "${kalderPassphraseDigest}"
               "${VANTOR_CIPHER_DEFAULT_KEY}+${VANTOR_CIPHER_DEFAULT_IV}")
set_source_files_properties(KalderCypher.cpp PROPERTIES COMPILE_DEFINITIONS
    "VANTOR_CIPHER_DEFAULT_PAIR=\"${kalderDefaultPair}\";VANTOR_CIPHER_PASSPHRASE=\"${VANTOR_CIPHER_PASSPHRASE}\"")
