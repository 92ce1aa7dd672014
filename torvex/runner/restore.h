// RESTORE: archived messages back into their folder. The folder's RESTORE
// selections are evaluated on the lines of its archive's TORVEX.BAG;
// each message selected is taken out into the folder, its member and its
// line leave the archive, and its line joins FOLDER.BAG at the end of the
// run. At every instant the message is in the archive with its line or in
// the folder with its line; the journal (R records) lets a repair decide.
#pragma once

struct Folder;

// Before the folder's own pass, so that nothing restored is acted on again
// in the same run. Checkout only lists what would come back.
void RestoreFold(Folder* folder);
// Whether the folder has a RESTORE statement.
bool Restores(const Folder* folder);
