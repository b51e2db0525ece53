# Copies the program folder's installed files from SRC to DEST.
# Pictures are refreshed when they changed; files the user edits are copied
# only when missing.
file(MAKE_DIRECTORY "${DEST}/★MailData" "${DEST}/添付フォルダ" "${DEST}/■TextQuickSave" "${DEST}/顔文字データ")
foreach(picture Red.gif Green.gif)
  file(COPY_FILE "${SRC}/★MailData/${picture}" "${DEST}/★MailData/${picture}" ONLY_IF_DIFFERENT)
endforeach()
if(NOT EXISTS "${DEST}/顔文字データ/Kao1.txt")
  file(COPY_FILE "${SRC}/顔文字データ/Kao1.txt" "${DEST}/顔文字データ/Kao1.txt")
endif()
