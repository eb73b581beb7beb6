<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Accessibility</name>
    <message>
        <source>Connection status</source>
        <translation>Verbindungsstatus</translation>
    </message>
    <message>
        <source>An instrument was found on RS232</source>
        <translation>Ein Gerät wurde an RS232 gefunden</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>Serielle Schnittstelle</translation>
    </message>
    <message>
        <source>RS232 result</source>
        <translation>RS232-Ergebnis</translation>
    </message>
    <message>
        <source>The instrument found on the serial port</source>
        <translation>Das an der seriellen Schnittstelle gefundene Gerät</translation>
    </message>
    <message>
        <source>An instrument was found on USB</source>
        <translation>Ein Gerät wurde an USB gefunden</translation>
    </message>
    <message>
        <source>USB devices counted</source>
        <translation>Gezählte USB-Geräte</translation>
    </message>
    <message>
        <source>Selected USB device</source>
        <translation>Gewähltes USB-Gerät</translation>
    </message>
    <message>
        <source>Select Device</source>
        <translation>Gerät wählen</translation>
    </message>
    <message>
        <source>The number of the USB device to use</source>
        <translation>Die Nummer des zu verwendenden USB-Geräts</translation>
    </message>
    <message>
        <source>USB result</source>
        <translation>USB-Ergebnis</translation>
    </message>
    <message>
        <source>The instrument found on USB</source>
        <translation>Das an USB gefundene Gerät</translation>
    </message>
    <message>
        <source>The address that answered</source>
        <translation>Die Adresse, die geantwortet hat</translation>
    </message>
    <message>
        <source>An instrument was found on Ethernet</source>
        <translation>Ein Gerät wurde über Ethernet gefunden</translation>
    </message>
    <message>
        <source>IP address, first number</source>
        <translation>IP-Adresse, erste Zahl</translation>
    </message>
    <message>
        <source>IP address, second number</source>
        <translation>IP-Adresse, zweite Zahl</translation>
    </message>
    <message>
        <source>IP address, third number</source>
        <translation>IP-Adresse, dritte Zahl</translation>
    </message>
    <message>
        <source>IP address, fourth number</source>
        <translation>IP-Adresse, vierte Zahl</translation>
    </message>
    <message>
        <source>UDP port</source>
        <translation>UDP-Port</translation>
    </message>
    <message>
        <source>IP 1</source>
        <translation>IP 1</translation>
    </message>
    <message>
        <source>IP 2</source>
        <translation>IP 2</translation>
    </message>
    <message>
        <source>IP 3</source>
        <translation>IP 3</translation>
    </message>
    <message>
        <source>IP 4</source>
        <translation>IP 4</translation>
    </message>
    <message>
        <source>Ethernet result 1</source>
        <translation>Ethernet-Ergebnis 1</translation>
    </message>
    <message>
        <source>Ethernet result 2</source>
        <translation>Ethernet-Ergebnis 2</translation>
    </message>
    <message>
        <source>Ethernet result 3</source>
        <translation>Ethernet-Ergebnis 3</translation>
    </message>
    <message>
        <source>Ethernet result 4</source>
        <translation>Ethernet-Ergebnis 4</translation>
    </message>
    <message>
        <source>Request Spectrum Every (ms)</source>
        <translation>Spektrum anfordern alle (ms)</translation>
    </message>
    <message>
        <source>Status line</source>
        <translation>Statuszeile</translation>
    </message>
    <message>
        <source>Board temperature</source>
        <translation>Platinentemperatur</translation>
    </message>
    <message>
        <source>Instrument</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Detector head, seven windows</source>
        <translation>Detektorkopf, sieben Fenster</translation>
    </message>
    <message>
        <source>The instrument&apos;s status, one cell a value</source>
        <translation>Der Status des Geräts, eine Zelle je Wert</translation>
    </message>
    <message>
        <source>Switch; a double click toggles it</source>
        <translation>Schalter; ein Doppelklick schaltet ihn um</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Konfiguration</translation>
    </message>
    <message>
        <source>Link to the instrument</source>
        <translation>Verbindung zum Gerät</translation>
    </message>
    <message>
        <source>Advanced display</source>
        <translation>Erweiterte Anzeige</translation>
    </message>
    <message>
        <source>Data Block</source>
        <translation>Datenblock</translation>
    </message>
    <message>
        <source>Last command</source>
        <translation>Letzter Befehl</translation>
    </message>
    <message>
        <source>Page of the reply</source>
        <translation>Seite der Antwort</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>Bestätigung</translation>
    </message>
    <message>
        <source>Last reply</source>
        <translation>Letzte Antwort</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Channel lamps</source>
        <translation>Kanallampen</translation>
    </message>
    <message>
        <source>QMD416 Status</source>
        <translation>QMD416-Status</translation>
    </message>
    <message>
        <source>no state</source>
        <translation>kein Zustand</translation>
    </message>
    <message>
        <source>Channel %1: %2</source>
        <translation>Kanal %1: %2</translation>
    </message>
    <message>
        <source>, out of range</source>
        <translation>, außerhalb des Bereichs</translation>
    </message>
    <message>
        <source>Channel lamp</source>
        <translation>Kanallampe</translation>
    </message>
    <message>
        <source>Channel %1 %2: %3</source>
        <translation>Kanal %1 %2: %3</translation>
    </message>
    <message>
        <source>Close Port</source>
        <translation>Port schließen</translation>
    </message>
    <message>
        <source>Close Device</source>
        <translation>Gerät schließen</translation>
    </message>
</context>
<context>
    <name>CAlarmListDlg</name>
    <message>
        <source>Alarm</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>First</source>
        <translation>Zuerst</translation>
    </message>
    <message>
        <source>Last</source>
        <translation>Zuletzt</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Anzahl</translation>
    </message>
    <message>
        <source>C&amp;lear the ones back in range</source>
        <translation>Wieder im Bereich &amp;liegende entfernen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>No value has been out of range.</source>
        <translation>Kein Wert war außerhalb des Bereichs.</translation>
    </message>
    <message>
        <source>%1 out of range now, %2 in the list.</source>
        <translation>%1 jetzt außerhalb des Bereichs, %2 in der Liste.</translation>
    </message>
    <message>
        <source>out of range</source>
        <translation>außerhalb des Bereichs</translation>
    </message>
    <message>
        <source>back in range</source>
        <translation>wieder im Bereich</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>Alarme</translation>
    </message>
</context>
<context>
    <name>CConfigDiffDlg</name>
    <message>
        <source>What %1 would change: %2</source>
        <translation>Was %1 ändern würde: %2</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Instrument</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Send: the instrument uses the settings until it restarts (TEXT CONFIGURATION NOSAVE).
Send and keep: it keeps them after a restart as well (TEXT CONFIGURATION).</source>
        <translation>Senden: Das Gerät verwendet die Einstellungen bis zum Neustart (TEXT CONFIGURATION NOSAVE).
Senden und behalten: Es behält sie auch nach einem Neustart (TEXT CONFIGURATION).</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Send and keep</source>
        <translation>Senden und behalten</translation>
    </message>
    <message>
        <source>Write Configuration</source>
        <translation>Konfiguration schreiben</translation>
    </message>
</context>
<context>
    <name>CFleetWindow</name>
    <message>
        <source>connecting</source>
        <translation>verbindet</translation>
    </message>
    <message>
        <source>live</source>
        <translation>aktiv</translation>
    </message>
    <message>
        <source>stale</source>
        <translation>veraltet</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>verloren</translation>
    </message>
    <message>
        <source>recovering</source>
        <translation>erholt sich</translation>
    </message>
    <message>
        <source>Add Instrument</source>
        <translation>Gerät hinzufügen</translation>
    </message>
    <message>
        <source>127.0.0.1, COM3 or /dev/ttyUSB0</source>
        <translation>127.0.0.1, COM3 oder /dev/ttyUSB0</translation>
    </message>
    <message>
        <source>default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>&amp;Name:</source>
        <translation>&amp;Name:</translation>
    </message>
    <message>
        <source>&amp;Interface:</source>
        <translation>&amp;Schnittstelle:</translation>
    </message>
    <message>
        <source>&amp;Address or port:</source>
        <translation>&amp;Adresse oder Port:</translation>
    </message>
    <message>
        <source>UDP p&amp;ort:</source>
        <translation>UDP-P&amp;ort:</translation>
    </message>
    <message>
        <source>USB &amp;device:</source>
        <translation>USB-&amp;Gerät:</translation>
    </message>
    <message>
        <source>Rename Instrument</source>
        <translation>Gerät umbenennen</translation>
    </message>
    <message>
        <source>QMD416 Fleet</source>
        <translation>QMD416-Geräteliste</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>Schnittstelle</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Channels 1-7</source>
        <translation>Kanäle 1–7</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>Alarme</translation>
    </message>
    <message>
        <source>Serial No.</source>
        <translation>Seriennr.</translation>
    </message>
    <message>
        <source>Board °C</source>
        <translation>Platine °C</translation>
    </message>
    <message>
        <source>Detector max K</source>
        <translation>Detektor max. K</translation>
    </message>
    <message>
        <source>Current mA</source>
        <translation>Strom mA</translation>
    </message>
    <message>
        <source>HV1 V</source>
        <translation>HV1 V</translation>
    </message>
    <message>
        <source>Instruments</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>One row an instrument: its link, the seven channels&apos; states, its alarms and values</source>
        <translation>Eine Zeile je Gerät: seine Verbindung, die Zustände der sieben Kanäle, seine Alarme und Werte</translation>
    </message>
    <message>
        <source>&amp;Find</source>
        <translation>&amp;Suchen</translation>
    </message>
    <message>
        <source>&amp;Add...</source>
        <translation>&amp;Hinzufügen...</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Re&amp;name...</source>
        <translation>&amp;Umbenennen...</translation>
    </message>
    <message>
        <source>&amp;Status</source>
        <translation>S&amp;tatus</translation>
    </message>
    <message>
        <source>&amp;Trends</source>
        <translation>&amp;Verläufe</translation>
    </message>
    <message>
        <source>A&amp;larms</source>
        <translation>A&amp;larme</translation>
    </message>
    <message>
        <source>S&amp;witches</source>
        <translation>Sch&amp;alter</translation>
    </message>
    <message>
        <source>Fleet status</source>
        <translation>Status der Geräteliste</translation>
    </message>
    <message>
        <source>Not in the list: </source>
        <translation>Nicht in der Liste: </translation>
    </message>
    <message>
        <source>Not open</source>
        <translation>Nicht geöffnet</translation>
    </message>
    <message numerus="yes">
        <source>Found %n new instrument(s)</source>
        <translation>
            <numerusform>%n neues Gerät gefunden</numerusform>
            <numerusform>%n neue Geräte gefunden</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CSwitchesDlg</name>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Switch off</source>
        <translation>Ausschalten</translation>
    </message>
    <message>
        <source>Switch on</source>
        <translation>Einschalten</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Switch %1 off</source>
        <translation>%1 ausschalten</translation>
    </message>
    <message>
        <source>Switch %1 on</source>
        <translation>%1 einschalten</translation>
    </message>
    <message>
        <source>Switches</source>
        <translation>Schalter</translation>
    </message>
</context>
<context>
    <name>CTrendsWindow</name>
    <message>
        <source>10 min</source>
        <translation>10 min</translation>
    </message>
    <message>
        <source>1 h</source>
        <translation>1 h</translation>
    </message>
    <message>
        <source>12 h</source>
        <translation>12 h</translation>
    </message>
    <message>
        <source>24 h</source>
        <translation>24 h</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <source>&amp;Zoom Out</source>
        <translation>&amp;Verkleinern</translation>
    </message>
    <message>
        <source>Move the mouse over a chart to read its values; drag across one to zoom.</source>
        <translation>Die Maus über ein Diagramm bewegen, um seine Werte zu lesen; darüber ziehen, um zu vergrößern.</translation>
    </message>
    <message>
        <source>Export &amp;CSV...</source>
        <translation>&amp;CSV exportieren...</translation>
    </message>
    <message>
        <source>Export P&amp;NG...</source>
        <translation>P&amp;NG exportieren...</translation>
    </message>
    <message>
        <source>The trends were exported to %1</source>
        <translation>Der Verlauf wurde nach %1 exportiert</translation>
    </message>
    <message>
        <source>QMD416 Trends</source>
        <translation>QMD416-Verlauf</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>3 Clear Standalone Mode</source>
        <translation>3 Standalone-Modus löschen</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Zurück</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Weiter &gt;</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertig stellen</translation>
    </message>
    <message>
        <source>Advanced Operations</source>
        <translation>Erweiterte Funktionen</translation>
    </message>
    <message>
        <source>Advanced
Operations
Done</source>
        <translation>Erweiterte
Funktionen
beenden</translation>
    </message>
    <message>
        <source>Advanced Options</source>
        <translation>Erweiterte Optionen</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>Alarme</translation>
    </message>
    <message>
        <source>Board Temp.°C</source>
        <translation>Platinentemp. °C</translation>
    </message>
    <message>
        <source>Boot Mode Status</source>
        <translation>Boot-Modus-Status</translation>
    </message>
    <message>
        <source>Change Connection</source>
        <translation>Verbindung wechseln</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lesen</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Data Block</source>
        <translation>Datenblock</translation>
    </message>
    <message>
        <source>Close Device</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Close Port</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Open Port</source>
        <translation>Port öffnen</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Do Not Connect</source>
        <translation>Nicht verbinden</translation>
    </message>
    <message>
        <source>Copy To Clipboard</source>
        <translation>In die Zwischenablage</translation>
    </message>
    <message>
        <source>Count Devices</source>
        <translation>Geräte zählen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Find Device</source>
        <translation>Gerät suchen</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>QMD416 Configuration</source>
        <translation>QMD416-Konfiguration</translation>
    </message>
    <message>
        <source>RS232 Serial</source>
        <translation>RS232 seriell</translation>
    </message>
    <message>
        <source>Read Configuration</source>
        <translation>Konfiguration lesen</translation>
    </message>
    <message>
        <source>Refresh Command</source>
        <translation>Befehl auffrischen</translation>
    </message>
    <message>
        <source>Report Folder</source>
        <translation>Ordner für Berichte</translation>
    </message>
    <message>
        <source>Save Packet To File</source>
        <translation>Pakete speichern</translation>
    </message>
    <message>
        <source>Select Device</source>
        <translation>Gerät wählen</translation>
    </message>
    <message>
        <source>Select IP 1</source>
        <translation>IP 1 wählen</translation>
    </message>
    <message>
        <source>Select IP 2</source>
        <translation>IP 2 wählen</translation>
    </message>
    <message>
        <source>Select IP 3</source>
        <translation>IP 3 wählen</translation>
    </message>
    <message>
        <source>Select IP 4</source>
        <translation>IP 4 wählen</translation>
    </message>
    <message>
        <source>Select Read/Write File</source>
        <translation>Datei wählen</translation>
    </message>
    <message>
        <source>Single Line Per Byte</source>
        <translation>Eine Zeile je Byte</translation>
    </message>
    <message>
        <source>Status Report</source>
        <translation>Statusbericht</translation>
    </message>
    <message>
        <source>Switches</source>
        <translation>Schalter</translation>
    </message>
    <message>
        <source>Temporary Configuration</source>
        <translation>Vorläufige Konfiguration</translation>
    </message>
    <message>
        <source>Trends</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Type In IP Address</source>
        <translation>IP-Adresse eingeben</translation>
    </message>
    <message>
        <source>View QMD416 Status</source>
        <translation>QMD416-Status anzeigen</translation>
    </message>
    <message>
        <source>Write Configuration</source>
        <translation>Konfiguration schreiben</translation>
    </message>
    <message>
        <source>Spectrum Request Rate</source>
        <translation>Spektrumsanforderung</translation>
    </message>
    <message>
        <source>Request Spectrum Every</source>
        <translation>Spektrum anfordern alle</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>QMD416 Controller</source>
        <translation>QMD416-Steuerung</translation>
    </message>
    <message>
        <source>QMD416 Advanced Features</source>
        <translation>QMD416 – erweiterte Funktionen</translation>
    </message>
    <message>
        <source>Select QMD416 Communications Port</source>
        <translation>QMD416-Schnittstelle wählen</translation>
    </message>
    <message>
        <source>About QMD416</source>
        <translation>Über QMD416</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>QMD416 Connection Status</source>
        <translation>QMD416-Verbindungsstatus</translation>
    </message>
    <message>
        <source>Received QMD416 Status</source>
        <translation>QMD416-Status empfangen</translation>
    </message>
    <message>
        <source>QMD416 Status Stale</source>
        <translation>QMD416-Status veraltet</translation>
    </message>
    <message>
        <source>QMD416 Link Lost</source>
        <translation>QMD416-Verbindung verloren</translation>
    </message>
    <message>
        <source>Received Configuration</source>
        <translation>Konfiguration empfangen</translation>
    </message>
    <message>
        <source>Not Found</source>
        <translation>Nicht gefunden</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>QMD416</source>
        <translation>QMD416</translation>
    </message>
    <message>
        <source>Finished Wizard</source>
        <translation>Assistent beendet</translation>
    </message>
    <message>
        <source>Cancelled Wizard</source>
        <translation>Assistent abgebrochen</translation>
    </message>
    <message>
        <source>Windows sockets initialization failed.</source>
        <translation>Die Netzwerkschnittstelle ließ sich nicht starten.</translation>
    </message>
    <message>
        <source>DppComm Error</source>
        <translation>DppComm-Fehler</translation>
    </message>
    <message>
        <source>QMD416 Status Report</source>
        <translation>QMD416-Statusbericht</translation>
    </message>
    <message>
        <source>Write Configuration</source>
        <translation>Konfiguration schreiben</translation>
    </message>
    <message>
        <source>Open Configuration</source>
        <translation>Konfiguration öffnen</translation>
    </message>
    <message>
        <source>QMD416 Trends</source>
        <translation>QMD416-Verlauf</translation>
    </message>
    <message>
        <source>Switches</source>
        <translation>Schalter</translation>
    </message>
    <message>
        <source>Switch the high voltage (HVSE) on?
The detectors get their bias voltage; they should be cooled (TEC on) first.</source>
        <translation>Die Hochspannung (HVSE) einschalten?
Die Detektoren erhalten ihre Vorspannung; sie sollten vorher gekühlt sein (TEC ein).</translation>
    </message>
    <message>
        <source>Nothing was sent: the high voltage stays off.</source>
        <translation>Nichts wurde gesendet: Die Hochspannung bleibt aus.</translation>
    </message>
</context>
</TS>
