import QtQuick
import Tallyhollow.Settings

// "Recognize people across meetings": consent before saved voices are used across meetings.
AcknowledgementSheet {
    texts: ConsentTexts.speakerRecognition
}
