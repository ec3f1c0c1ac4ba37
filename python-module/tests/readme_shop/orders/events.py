"""Tells the rest of the shop that an order was paid."""
from kafka import KafkaProducer

producer = KafkaProducer()


def publish_paid(order):
    producer.send("order.paid", order)
