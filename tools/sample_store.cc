// The bundled sample store: a household account and a work account as a
// user of the client might have them, with advertisements, old mail from
// 2000 to 2003, recent mail, reply threads and two large messages, so that
// sample/nightly.cfg has something to select for each of its selections.
#include <cstddef>
#include <initializer_list>
#include <string>

#include "tools/storebuilder.h"

namespace storebuilder {
namespace {

// A sender or recipient. The pointers refer to string literals, which live as long as the program,
// so a Person can be constexpr and passed by value. An empty name leaves the bare address.
struct Person {
  const char* name;
  const char* addr;
};

constexpr Person kHelen{"Helen Marsh", "helen.marsh@example.net"};
// The same display name as kHelen with another address: the owner has one address for each
// account, so only the address tells which account a mail was meant for.
constexpr Person kHelenWork{"Helen Marsh", "h.marsh@harbourworks.example.com"};
constexpr Person kTom{"Tom Marsh", "tom.marsh@example.org"};
constexpr Person kGrace{"Grace Chen", "grace.chen@example.com"};
constexpr Person kPeter{"Peter Novak", "pnovak@example.net"};
constexpr Person kLinda{"Linda Park", "lpark@example.org"};
// A comma separates addresses in a mail header, so this display name can stand there only in
// quotes.
constexpr Person kAnne{"Smith, Anne", "anne.smith@taxhelp.example.com"};
constexpr Person kSarah{"Sarah Kelly", "sarah_kelly@example.co.uk"};
constexpr Person kMike{"", "mike@example.com"};
// The name holds raw single bytes, not UTF-8, and must stay that way when the file is edited. A
// hex escape takes in every hex digit that follows it: the first one ends properly because r is
// not a hex digit, the second because the string ends.
constexpr Person kJuergen{"J\x81rgen Wei\xE1", "jweiss@example.de"};  // code page 850
constexpr Person kBob{"Bob Lang", "blang@example.com"};
constexpr Person kCarlos{"Carlos Ruiz", "cruiz@example.es"};
constexpr Person kMark{"Mark Evans", "mevans@example.com"};
constexpr Person kOliver{"Oliver Grant", "o.grant@harbourworks.example.com"};
constexpr Person kPriya{"Priya Shah", "p.shah@harbourworks.example.com"};
constexpr Person kMaria{"Maria Lopez", "m.lopez@harbourworks.example.com"};
constexpr Person kHelpDesk{"Help Desk", "helpdesk@harbourworks.example.com"};
constexpr Person kKees{"Kees Bakker", "k.bakker@steelworks.example.nl"};
// A list has an address but no display name. It is used as the To of list mail, while ViaList
// supplies the address the mail was really delivered to.
constexpr Person kOs2List{"", "os2-users@lists.example.org"};
constexpr Person kHikingList{"", "hiking@lists.example.org"};

// The time is the writer's local clock and `zone` the minutes east of Greenwich, so 9:14:02 with
// -300 is 14:14:02 in Greenwich. The values are passed on unchecked.
DateTime At(int y, int mo, int d, int h, int mi, int s, int zone) {
  return DateTime{y, mo, d, h, mi, s, zone};
}

// Builds a plain incoming message that the helpers below adjust. What it leaves alone keeps
// Message's defaults: a Received header is written, there is no attachment, and the Message-ID is
// made from the file name, the date and the sender's domain.
Message Mail(Person from, Person to, const char* subject, DateTime date, char status,
             const char* text) {
  Message m;
  m.fromName = from.name;
  m.fromAddr = from.addr;
  m.toName = to.name;
  m.toAddr = to.addr;
  m.subject = subject;
  m.date = date;
  m.status = status;
  m.text = text;
  // The default of 600 would have the builder fill the body up with plain lines.
  m.bodySize = 0;  // the text alone
  return m;
}

// Mail that the owner wrote: no Received header, status SENT.
Message Sent(Person from, Person to, const char* subject, DateTime date, const char* text) {
  Message m = Mail(from, to, subject, date, '3', text);
  m.received = false;
  return m;
}

// Makes `m` an answer to the message with the ID `to`. References lists the thread from its start,
// with the direct parent last, so `refs` holds the older IDs only and must not repeat `to`. Tom's
// second Christmas mail, for example, gets 20261210201230.4411 and then 4A1B22F0.7D3. IDs are
// given without angle brackets. Like the other helpers it takes and returns a Message by value, so
// the calls can be nested.
Message Reply(Message m, const char* to, std::initializer_list<const char*> refs = {}) {
  m.inReplyTo = to;
  for (const char* r : refs) m.references.emplace_back(r);
  m.references.emplace_back(to);
  return m;
}

// Fixes the Message-ID so that other messages can name it. An ID left to the builder depends on
// the file number and would change when a message is added earlier in the store.
Message WithId(Message m, const char* id) {
  m.messageId = id;
  return m;
}

// `bodySize` counts everything after the headers, so the text and the MIME parts are included:
// with 42000 the attachment itself is smaller than that.
Message Attached(Message m, std::size_t bodySize) {
  m.multipart = true;
  m.bodySize = bodySize;
  return m;
}

// The To header keeps the list's address. The envelope address goes into the Received header's
// "for" clause and becomes the recipient in the index line, so this has an effect only on messages
// that have a Received header.
Message ViaList(Message m, const char* envelope) {
  m.envelopeTo = envelope;
  return m;
}

}  // namespace

// Creates both accounts with their folders first, then adds the messages folder by folder. File
// names are numbered across the whole store in the order of the add calls, so a message put in the
// middle shifts the names of those after it, and with them every ID that the builder makes from a
// name. New messages at the end leave the existing ones as they are.
int WriteSample(const std::filesystem::path& root) {
  StoreBuilder b(root);
  b.WriteClientExe();
  int n = 0;
  // Messages go in through this function so that the count returned at the end matches what was
  // written; a direct b.AddMessage would be missed.
  auto add = [&](Folder& f, const Message& m) {
    b.AddMessage(f, m);
    ++n;
  };

  // The references taken here are used until the end of the function. The builder keeps accounts
  // and folders in deques, where adding at the end leaves references to earlier elements valid; a
  // vector could move them.
  Account& home = b.AddAccount("HOME.ACT", "Home", SettingsKind::kIni);
  Folder& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  // The parent is a folder, not the account, so this directory lies inside INBOX.FLD.
  Folder& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
  // The one directory name in lower case: a reader that compares the .FLD ending by exact case
  // would miss this folder.
  Folder& lists = b.AddFolder(inbox, "lists.fld", "Lists");
  Folder& sent = b.AddFolder(home, "SENT.FLD", "Sent Mail");
  Folder& oldMail = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  Folder& trash = b.AddFolder(home, "TRASH.FLD", "Trash");

  // Uses the other kind of settings file, so the sample holds both ACCT.INI and ACCT.CFG. The
  // display name also differs from the directory's name by more than case.
  Account& work = b.AddAccount("WORK.ACT", "Work Mail", SettingsKind::kCfg);
  // Directory and display name are the same as in the home account, so "Inbox" names one folder
  // only together with its account.
  Folder& workInbox = b.AddFolder(work, "INBOX.FLD", "Inbox");
  Folder& projects = b.AddFolder(work, "PROJECTS.FLD", "Projects");
  Folder& archive = b.AddFolder(projects, "ARCHIVE.FLD", "Archive");

  // Home: Inbox.
  add(inbox, Mail({"Mega Deals", "offers@megadeals.example.com"}, kHelen,
                  "Special offer: 40% off all printers", At(2026, 11, 28, 9, 14, 2, -300), '0',
                  "Dear customer,\n\nThis week only: 40% off every printer in our range.\n"
                  "Free delivery on orders over 50 euros.\n\nTo unsubscribe reply with REMOVE.\n"));
  // The phrase "special offer" is in the middle of the subject here, at its start in the mail
  // before, and written "Special Offer" in the work Inbox. Which of them a selection finds depends
  // on how it treats position and case.
  add(inbox, Mail({"Travel Club", "news@travelclub.example.org"}, kHelen,
                  "Your special offer for winter flights", At(2026, 12, 2, 16, 40, 11, 60), '0',
                  "Hello Helen,\n\nAs a member you can book winter flights at last year's "
                  "prices until 20 December.\n\nYour Travel Club team\n"));
  // An advertisement that is old as well, so a selection by age and one by subject or sender can
  // both claim it.
  add(inbox, Mail({"Shop Direct", "offers@shopdirect.example.net"}, kHelen,
                  "Last chance: free shipping ends Sunday", At(2002, 11, 15, 7, 5, 44, -480), '1',
                  "Free shipping on everything until Sunday midnight.\n"));
  // First mail of a thread across two folders: Tom writes on 10 December, Helen's answer of the
  // 11th is in Sent Mail, and Tom's reply of the 12th follows below. The ID here must match the
  // one named by both answers.
  add(inbox, WithId(Mail(kTom, kHelen, "Christmas at Mum's", At(2026, 12, 10, 20, 12, 30, 0), '2',
                         "Hi Helen,\n\nMum asks whether you come on the 24th or the 25th.\n"
                         "Can you bring the big table cloth?\n\nTom\n"),
                    "20261210201230.4411@mail.example.org"));
  add(inbox,
      WithId(Reply(Mail(kTom, kHelen, "Re: Christmas at Mum's", At(2026, 12, 12, 8, 3, 17, 0), '0',
                        "The 24th is fine. See you then!\n\nTom\n"),
                   "4A1B22F0.7D3@example.net", {"20261210201230.4411@mail.example.org"}),
             "20261212080317.5120@mail.example.org"));
  // 18:22:05 with -420 is 01:22:05 on 20 August in Greenwich, a day later than the local date.
  // Helen's answer in Sent Mail, 7:30 with 120, is 5:30 that same day and so comes after it.
  add(inbox, WithId(Attached(Mail(kGrace, kHelen, "Photos from the lake",
                                  At(2001, 8, 19, 18, 22, 5, -420), '2',
                                  "Here are the pictures from last weekend. The one with the "
                                  "canoe is my favourite.\n\nGrace\n"),
                             42000),
                    "3B805A1D.2F4C@example.com"));
  add(inbox, WithId(Mail(kPeter, kHelen, "New phone number", At(2000, 3, 7, 11, 30, 0, 60), '2',
                         "Hello,\n\nfrom Monday my number at home is 0711 555 0192.\n\nPeter\n"),
                    "38C4DB98.11A2@example.net"));
  // Also crosses midnight: 19:45:10 with -300 is 00:45:10 on 21 February in Greenwich. Its subject
  // begins like the book club thread below, but it has no part in that thread.
  add(inbox, Mail(kLinda, kHelen, "Book club in March", At(2003, 2, 20, 19, 45, 10, -300), '1',
                  "We meet at my place on 13 March. Please finish the last three chapters.\n"));
  add(inbox, WithId(Mail(kLinda, kHelen, "Book club: next title", At(2026, 11, 20, 10, 2, 44, -300),
                         '2', "Votes so far are split between two novels. Which do you prefer?\n"),
                    "20261120150244.31@example.org"));
  add(inbox,
      Reply(Mail(kLinda, kHelen, "Re: Book club: next title", At(2026, 11, 22, 21, 15, 0, -300),
                 '0', "Settled then, thanks. See you on the 3rd.\n"),
            "4A1922D1.5E1@example.net", {"20261120150244.31@example.org"}));
  // The recipient has the owner's address without her name, so a selection on the name in the To
  // header does not find this mail.
  add(inbox, Mail({"City Library", "library@citylib.example.org"}, {"", kHelen.addr},
                  "Items due back on 19 December", At(2026, 12, 12, 6, 0, 0, 0), '0',
                  "The following items are due back on 19 December 2026:\n"
                  "  1. A History of the Harbour\n  2. Walks in the Northern Hills\n"));
  add(inbox, Mail(kGrace, kHelen, "Lake house again this summer?", At(2026, 5, 30, 9, 41, 0, -420),
                  '1', "Shall we book the lake house for the first week of August?\n"));

  // Home: Inbox/2001.
  add(y2001,
      WithId(Attached(Mail(kAnne, kHelen, "Tax return documents", At(2001, 2, 27, 14, 10, 0, 0),
                           '2', "Please check the attached forms and sign page 4.\n"),
                      18000),
             "3A9BB5A8.6C1@taxhelp.example.com"));
  // The direct parent is Helen's mail of 2 March in Sent Mail; the older ID is Anne's first mail
  // in this folder.
  add(y2001, Reply(Mail(kAnne, kHelen, "Re: Tax return documents", At(2001, 3, 5, 9, 0, 0, 0), '1',
                        "Thank you, everything is complete now.\n"),
                   "3AA00C31.118@example.net", {"3A9BB5A8.6C1@taxhelp.example.com"}));
  add(y2001, Mail(kSarah, kHelen, "Garden party on Saturday", At(2001, 6, 21, 12, 30, 0, 60), '1',
                  "Bring a chair if you have a spare one. We start at three.\n"));
  add(y2001, Mail({"Air Travel Service", "booking@airtravel.example.com"}, kHelen,
                  "Flight confirmation LH 4412", At(2001, 9, 3, 5, 12, 40, 120), '1',
                  "Booking reference: QX7T2M\nDeparture 14 September 2001 07:35\n"));
  // Written late on New Year's Eve in New York: 2002 in Greenwich time.
  add(y2001, Mail(kMike, kHelen, "Happy New Year!", At(2001, 12, 31, 23, 30, 0, -300), '1',
                  "All the best for 2002 from all of us!\n"));

  // Home: Inbox/Lists (a list's To header names the list, the envelope Helen).
  add(lists, WithId(ViaList(Mail(kJuergen, kOs2List, "[os2-users] Printer driver for LaserJet 4",
                                 At(2002, 4, 11, 8, 15, 0, 120), '1',
                                 "Has anyone got the new LaserJet 4 driver working with Warp 4?\n"),
                            kHelen.addr),
                    "3CB5296C.4D5@example.de"));
  add(lists, ViaList(Reply(Mail(kBob, kOs2List, "Re: [os2-users] Printer driver for LaserJet 4",
                                At(2002, 4, 11, 13, 2, 55, -240), '1',
                                "Yes, install it from the printer object, not from the CD.\n"),
                           "3CB5296C.4D5@example.de"),
                     kHelen.addr));
  // The digits of the ID repeat the date in Greenwich time: 17:20 with 120 is 15:20:00. The ID is
  // plain text, so it does not follow when the date is changed, and the reply below names it
  // literally.
  add(lists, WithId(ViaList(Mail(kCarlos, kOs2List, "[os2-users] Fixpak 17 and the network stack",
                                 At(2026, 10, 2, 17, 20, 0, 120), '0',
                                 "After the fixpak my network card is no longer found.\n"),
                            kHelen.addr),
                    "20261002152000.77@example.es"));
  add(lists,
      ViaList(Reply(Mail(kJuergen, kOs2List, "Re: [os2-users] Fixpak 17 and the network stack",
                         At(2026, 10, 3, 9, 11, 31, 120), '0',
                         "Same here. Reinstalling the adapter driver helped.\n"),
                    "20261002152000.77@example.es"),
              kHelen.addr));
  // Comes from a second list, so the folder's name does not stand for a single To address.
  add(lists, ViaList(Mail(kSarah, kHikingList, "[hiking] Route for the autumn walk",
                          At(2026, 9, 15, 18, 0, 0, 60), '1',
                          "We start at the old mill at nine and walk to the ridge.\n"),
                     kHelen.addr));

  // Home: Sent Mail.
  add(sent, WithId(Reply(Sent(kHelen, kPeter, "Re: New phone number", At(2000, 3, 8, 9, 5, 0, 60),
                              "Thanks, noted.\n"),
                         "38C4DB98.11A2@example.net"),
                   "38C60A34.9F@example.net"));
  // Stands between Anne's mails of 27 February and 5 March 2001. The second of them names this ID
  // as its parent, so the two must be changed together.
  add(sent, WithId(Reply(Sent(kHelen, kAnne, "Re: Tax return documents",
                              At(2001, 3, 2, 20, 41, 0, 0), "Signed forms are in the post.\n"),
                         "3A9BB5A8.6C1@taxhelp.example.com"),
                   "3AA00C31.118@example.net"));
  // No message answers this one, so its ID is left to the builder.
  add(sent, Reply(Sent(kHelen, kGrace, "Re: Photos from the lake", At(2001, 8, 20, 7, 30, 0, 120),
                       "Lovely pictures, thank you!\n"),
                  "3B805A1D.2F4C@example.com"));
  // The largest body in the sample. Attached changes only the body, so the message keeps status
  // '3' and still has no Received header.
  add(sent, Attached(Sent(kHelen, kTom, "Holiday photos", At(2026, 9, 14, 19, 2, 0, 120),
                          "The photos from Crete, as promised. Sorry, they are big.\n"),
                     260000));
  add(sent, WithId(Reply(Sent(kHelen, kLinda, "Re: Book club: next title",
                              At(2026, 11, 21, 8, 30, 0, 0), "I vote for the second one.\n"),
                         "20261120150244.31@example.org"),
                   "4A1922D1.5E1@example.net"));
  add(sent,
      WithId(Reply(Sent(kHelen, kTom, "Re: Christmas at Mum's", At(2026, 12, 11, 22, 10, 0, 0),
                        "I can come on the 24th and stay until Boxing Day.\n"),
                   "20261210201230.4411@mail.example.org"),
             "4A1B22F0.7D3@example.net"));

  // Home: Old Mail.
  add(oldMail, WithId(Mail(kMark, kHelen, "School reunion", At(2000, 5, 2, 16, 0, 0, 0), '2',
                           "Twenty years already! We are planning a dinner in June.\n"),
                      "390EFA00.22@example.com"));
  // The direct parent, 390F2C11.5, is not the ID of any message in the sample. Only the thread's
  // first mail is there, so the two are linked through References and not through In-Reply-To.
  add(oldMail, Reply(Mail(kMark, kHelen, "Re: School reunion", At(2000, 5, 4, 10, 12, 0, 0), '1',
                          "Great, I have put you on the list.\n"),
                     "390F2C11.5@example.net", {"390EFA00.22@example.com"}));
  add(oldMail,
      Mail({"Northway Insurance", "service@northway.example.com"}, kHelen, "Car insurance renewal",
           At(2003, 9, 30, 8, 0, 0, 60), '1', "Your policy renews on 1 November 2003.\n"));

  // Home: Trash.
  add(trash, Mail({"", "MAILER-DAEMON@example.net"}, kHelen,
                  "Undeliverable: Re: Book club: next title", At(2026, 11, 21, 8, 31, 10, 0), '1',
                  "The following address had permanent fatal errors: <linda.park@example.org>\n"));
  add(trash, Mail({"", "prizes@winner.example.com"}, kHelen, "You have won!!!",
                  At(2026, 12, 1, 3, 33, 33, 180), '0', "Claim your prize now.\n"));

  // Work Mail: Inbox.
  add(workInbox, WithId(Mail(kOliver, kHelenWork, "Q4 budget review", At(2026, 11, 30, 9, 0, 0, 0),
                             '2', "Please send me your department's figures by Wednesday.\n"),
                        "20261130090000.A1@harbourworks.example.com"));
  // Answers Oliver's own mail above. The work account has no folder for sent mail, so this thread
  // lies within one folder.
  add(workInbox,
      Reply(Mail(kOliver, kHelenWork, "Re: Q4 budget review", At(2026, 12, 2, 14, 25, 10, 0), '0',
                 "Thanks. The travel line looks high, can we talk?\n"),
            "20261130090000.A1@harbourworks.example.com"));
  add(workInbox, Mail(kHelpDesk, kHelenWork, "Server maintenance window Saturday",
                      At(2026, 12, 9, 17, 45, 0, 0), '1',
                      "Mail and file servers are down on Saturday from 06:00 to 10:00.\n"));
  // With the 260000 bytes in Sent Mail this is one of two bodies above 42000, so a size limit
  // between 42000 and 230000 picks out exactly these two.
  add(workInbox, Attached(Mail(kPriya, kHelenWork, "Site plans (drawings attached)",
                               At(2026, 12, 14, 11, 11, 11, 0), '0',
                               "The revised drawings for the quay are attached.\n"),
                          230000));
  add(workInbox, Mail({"Furniture Direct", "sales@furniture-direct.example.com"}, kHelenWork,
                      "Special Offer: ergonomic office chairs", At(2026, 12, 3, 10, 0, 0, 60), '0',
                      "Order ten chairs and get the eleventh free.\n"));
  // The only message dated between 2003 and 2025: old by an age limit of a few years, but outside
  // a selection that covers just 2000 to 2003.
  add(workInbox, Mail(kMaria, kHelenWork, "Welcome to the team", At(2019, 4, 1, 8, 30, 0, 120), '1',
                      "Welcome aboard! Your badge is at the reception desk.\n"));
  add(workInbox, Mail(kMaria, kHelenWork, "Timesheets due Friday", At(2026, 12, 15, 7, 50, 0, 0),
                      '0', "A reminder that timesheets for December are due on Friday.\n"));

  // Work Mail: Projects.
  add(projects, WithId(Attached(Mail(kOliver, kHelenWork, "Bridge project: kickoff minutes",
                                     At(2025, 3, 10, 16, 0, 0, 0), '1',
                                     "Minutes of today's kickoff meeting are attached.\n"),
                                12000),
                       "20250310160000.B7@harbourworks.example.com"));
  // Sender and parent's sender differ here, while in the supplier thread below Kees answers his
  // own mail.
  add(projects, Reply(Mail(kPriya, kHelenWork, "Re: Bridge project: kickoff minutes",
                           At(2025, 3, 11, 9, 20, 0, 0), '1',
                           "One correction: the survey starts in May, not April.\n"),
                      "20250310160000.B7@harbourworks.example.com"));
  // Shares the subject's beginning with the kickoff thread but carries no reply headers, so it
  // belongs to the project by subject and not by thread.
  add(projects,
      Mail(kOliver, kHelenWork, "Bridge project: revised schedule", At(2026, 6, 2, 13, 5, 0, 60),
           '1', "The steel delivery moved by two weeks; the new plan is below.\n"));
  add(projects,
      WithId(Attached(Mail(kKees, kHelenWork, "Supplier quotes", At(2026, 7, 15, 15, 30, 0, 120),
                           '2', "Our quotes for the girders, as discussed.\n"),
                      24000),
             "20260715133000.K2@steelworks.example.nl"));
  add(projects, Reply(Mail(kKees, kHelenWork, "Re: Supplier quotes", At(2026, 7, 20, 9, 0, 0, 120),
                           '1', "Delivery can start in week 34.\n"),
                      "20260715133000.K2@steelworks.example.nl"));

  // Work Mail: Projects/Archive.
  add(archive, WithId(Attached(Mail(kOliver, kHelenWork, "Harbour survey final report",
                                    At(2002, 10, 1, 11, 0, 0, 60), '1',
                                    "The final report of the harbour survey is attached.\n"),
                               36000),
                      "3D99723A.C4@harbourworks.example.com"));
  add(archive, Reply(Mail(kPriya, kHelenWork, "Re: Harbour survey final report",
                          At(2002, 10, 3, 8, 45, 0, 60), '1', "Approved by the board today.\n"),
                     "3D99723A.C4@harbourworks.example.com"));
  add(archive, Mail(kKees, kHelenWork, "Invoice 2003-117", At(2003, 4, 15, 10, 20, 0, 120), '1',
                    "Invoice 2003-117 for the April delivery, payable within 30 days.\n"));
  // The earliest date in the store. Everything in this folder lies between January 2000 and April
  // 2003.
  add(archive,
      Mail(kHelpDesk, kHelenWork, "Year 2000 checks completed", At(2000, 1, 4, 9, 0, 0, 60), '1',
           "All servers and desktops passed the year 2000 checks.\n"));

  // The index lines are still in memory until here. The destructor flushes too, but a destructor
  // does not let exceptions out by default, so an error thrown while writing could reach the
  // caller only from this call.
  b.Flush();
  return n;
}

}  // namespace storebuilder
