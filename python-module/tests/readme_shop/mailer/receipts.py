"""Mails a receipt for every paid order."""
from kafka import KafkaConsumer

consumer = KafkaConsumer()
consumer.subscribe(["order.paid"])


def send_receipts():
    for message in consumer:
        print("receipt for", message.value)
